#!/usr/bin/env python3
"""Draws the images of the hot-share tab (resources/*.png named below) with the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
from imageshapes import shapes, write_images

NORMAL = (70, 110, 140, 255)
PRESSED = shapes.BLUE
EDGE = (30, 60, 85, 255)
ORANGE = (235, 110, 40, 255)


def corner(size):
    """The top-left half of a square, cut along its diagonal."""
    return lambda x, y: x + y < size


IMAGES = {
    # The two halves of the segment control, unselected and selected.
    "left_normal.png": (160, 44, NORMAL, [(shapes.rect(159, 0, 160, 44), EDGE),
                                          (shapes.rect(0, 43, 160, 44), EDGE)]),
    "right_normal.png": (160, 44, NORMAL, [(shapes.rect(0, 0, 1, 44), EDGE),
                                           (shapes.rect(0, 43, 160, 44), EDGE)]),
    "left_press.png": (160, 44, PRESSED, [(shapes.rect(0, 40, 160, 44), ORANGE)]),
    "right_press.png": (160, 44, PRESSED, [(shapes.rect(0, 40, 160, 44), ORANGE)]),
    # The badge of a pinned file: an orange corner with a white dot.
    "hot.png": (31, 31, shapes.CLEAR, [(corner(31), ORANGE), (shapes.disc(8, 8, 3), shapes.WHITE)]),
}


def main():
    write_images(IMAGES)


if __name__ == "__main__":
    main()
