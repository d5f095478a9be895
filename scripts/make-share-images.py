#!/usr/bin/env python3
"""Draws the images of the status composer (resources/*.png named below) with the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
from imageshapes import shapes, write_images


def pin(colour):
    # A thumbtack: a round head over a short needle.
    return (23, 19, shapes.CLEAR, [(shapes.disc(11, 7, 6), colour),
                                   (shapes.rect(10, 12, 12, 19), colour)])


IMAGES = {
    # The location pin: grey while no location is attached, blue once one is.
    "Icon_thumbtack_gray.png": pin(shapes.GREY),
    "Icon_thumbtack_blue.png": pin(shapes.BLUE),
    # A friend without an avatar yet: a head over shoulders.
    "userIcon.png": (40, 40, shapes.LIGHT, [(shapes.disc(20, 14, 8), shapes.GREY),
                                            (shapes.disc(20, 42, 16), shapes.GREY)]),
    # A receiver chip: a rounded light bar that stretches between its ends.
    "friendBtn.png": (31, 30, shapes.CLEAR, [(shapes.disc(15, 15, 14), shapes.LIGHT),
                                             (shapes.rect(15, 1, 31, 29), shapes.LIGHT)]),
}


def main():
    write_images(IMAGES)


if __name__ == "__main__":
    main()
