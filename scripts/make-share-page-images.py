#!/usr/bin/env python3
"""Draws the images of the hot file page and the web-page screens (resources/*.png named below)
with the shapes and the PNG writer of make-upload-images.py. Run from the repository root; it
rewrites the files."""
from imageshapes import shapes, write_images

PANEL = (250, 250, 250, 255)
PRESSED = (214, 220, 228, 255)
EDGE = (200, 200, 200, 255)
PAPER = (239, 239, 239, 255)

IMAGES = {
    # A rule with its light edge below, stretched across the page.
    "hotfile_line.png": (320, 2, shapes.CLEAR, [(shapes.rect(0, 0, 320, 1), EDGE),
                                                (shapes.rect(0, 1, 320, 2), shapes.WHITE)]),
    # The big buttons' faces: a framed panel stretched between 7-point caps.
    "hotBackground.png": (15, 96, PANEL, [(shapes.frame(15, 96, 1), EDGE)]),
    "hotBackgroundPressed.png": (15, 96, PRESSED, [(shapes.frame(15, 96, 1), EDGE)]),
    # Open: a page with a play mark; save: a box with its lid.
    "hotfile_open.png": (44, 40, shapes.CLEAR, [(shapes.rect(8, 2, 36, 38), shapes.BLUE),
                                                (shapes.triangle(17, 11, 30, 29), shapes.WHITE)]),
    "hotfile_save.png": (36, 40, shapes.CLEAR, [(shapes.rect(2, 10, 34, 38), shapes.BLUE),
                                                (shapes.rect(0, 4, 36, 10), shapes.GREY),
                                                (shapes.rect(12, 18, 24, 22), shapes.WHITE)]),
    # The list button: three bullets and their lines.
    "text_list_bullets.png": (20, 20, shapes.CLEAR, [
        (shapes.disc(3, 4, 2), shapes.WHITE), (shapes.rect(7, 3, 19, 5), shapes.WHITE),
        (shapes.disc(3, 10, 2), shapes.WHITE), (shapes.rect(7, 9, 19, 11), shapes.WHITE),
        (shapes.disc(3, 16, 2), shapes.WHITE), (shapes.rect(7, 15, 19, 17), shapes.WHITE)]),
    # The web pages' backdrop tile.
    "bg_user.png": (16, 16, PAPER, [(shapes.disc(8, 8, 1), EDGE)]),
}


def main():
    write_images(IMAGES)


if __name__ == "__main__":
    main()
