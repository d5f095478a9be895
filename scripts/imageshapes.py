"""What the make-*-images.py scripts share: the flat shapes and the PNG writer of
make-upload-images.py (as `shapes`), and the loop that writes a table of images into resources/.
Import it from a script in this folder: `from imageshapes import shapes, write_images`."""
import importlib.util
import os

_spec = importlib.util.spec_from_file_location(
    "upload_images", os.path.join(os.path.dirname(__file__), "make-upload-images.py"))
shapes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(shapes)


def write_images(images):
    """Writes each name: (width, height, background, drawn) of `images` to resources/<name>; run
    from the repository root."""
    for name, (width, height, background, drawn) in images.items():
        with open(os.path.join("resources", name), "wb") as out:
            out.write(shapes.png(width, height, background, drawn))
