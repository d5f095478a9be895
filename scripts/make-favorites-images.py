#!/usr/bin/env python3
"""Draws the images of the favourites tab (resources/*.png named below) with the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
from imageshapes import shapes, write_images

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
    write_images(IMAGES)


if __name__ == "__main__":
    main()
