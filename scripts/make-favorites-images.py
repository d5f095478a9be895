#!/usr/bin/env python3
"""Draws the images of the favourites tab (resources/*.png named below) with the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
import importlib.util
import os

_spec = importlib.util.spec_from_file_location(
    "upload_images", os.path.join(os.path.dirname(__file__), "make-upload-images.py"))
shapes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(shapes)

IMAGES = {
    # The grid button: four tiles.
    "thumbs.png": (28, 29, shapes.CLEAR, [(shapes.rect(3, 4, 13, 14), shapes.WHITE),
                                          (shapes.rect(15, 4, 25, 14), shapes.WHITE),
                                          (shapes.rect(3, 16, 13, 26), shapes.WHITE),
                                          (shapes.rect(15, 16, 25, 26), shapes.WHITE)]),
    # The empty list: a ring around a star-like disc.
    "fav_empty.png": (320, 200, shapes.CLEAR, [(shapes.ring(160, 100, 70, 6), shapes.GREY),
                                               (shapes.disc(160, 100, 24), shapes.GREY)]),
}


def main():
    for name, (width, height, background, drawn) in IMAGES.items():
        with open(os.path.join("resources", name), "wb") as out:
            out.write(shapes.png(width, height, background, drawn))


if __name__ == "__main__":
    main()
