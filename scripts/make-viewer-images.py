#!/usr/bin/env python3
"""Draws the images of the photo viewer (resources/): the placeholder a page shows while its
picture loads, and the toolbar's next and previous arrows. Run from the repository root; it
rewrites these files."""
import importlib.util
import os

# The PNG writer of the readers' image script.
_spec = importlib.util.spec_from_file_location(
    "reader_images", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-reader-images.py"))
_reader_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_reader_images)
png = _reader_images.png


CLEAR = (0, 0, 0, 0)
GREY = (120, 120, 120, 255)
WHITE = (255, 255, 255, 255)


def placeholder(x, y):
    """A grey frame around a small mountain and sun: a picture still to come."""
    if 4 <= x <= 76 and 10 <= y <= 70:
        inner = 8 <= x <= 72 and 14 <= y <= 66
        if not inner:
            return GREY
        if (x - 56) ** 2 + (y - 28) ** 2 <= 36:
            return GREY
        if y >= 62 - abs(x - 32) * 0.9 and y <= 66:
            return GREY
        return CLEAR
    return CLEAR


def arrow(pointing_right):
    def pixel(x, y):
        dx = x - 6 if pointing_right else 24 - x
        if 0 <= dx <= 16 and abs(y - 15) <= 10 - dx * 10 / 16:
            return WHITE
        return CLEAR
    return pixel


def main():
    out = "resources"
    png(os.path.join(out, "photoDefault.png"), 80, 80, placeholder)
    png(os.path.join(out, "nextIcon.png"), 30, 30, arrow(True))
    png(os.path.join(out, "previousIcon.png"), 30, 30, arrow(False))


if __name__ == "__main__":
    main()
