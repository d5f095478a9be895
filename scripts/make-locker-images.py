#!/usr/bin/env python3
"""Draws the tablet passcode keypad (resources/key_*.png): 107 x 50 keys with seven-segment
digits, a blank key and a delete key, each but the blank one with a pressed form. Uses the shapes
and the PNG writer of make-upload-images.py. Run from the repository root; it rewrites the
files."""
from imageshapes import shapes, write_images

W, H = 107, 50
KEY = (236, 239, 243, 255)
PRESSED = (160, 175, 190, 255)
EDGE = (150, 160, 170, 255)
INK = (50, 58, 60, 255)

# Segments a-g of a digit 14 wide and 26 high, its top left at (46, 12).
X, Y, SW, SH, T = 46, 12, 14, 26, 3
SEGMENTS = {
    "a": shapes.rect(X, Y, X + SW, Y + T),
    "b": shapes.rect(X + SW - T, Y, X + SW, Y + SH // 2),
    "c": shapes.rect(X + SW - T, Y + SH // 2, X + SW, Y + SH),
    "d": shapes.rect(X, Y + SH - T, X + SW, Y + SH),
    "e": shapes.rect(X, Y + SH // 2, X + T, Y + SH),
    "f": shapes.rect(X, Y, X + T, Y + SH // 2),
    "g": shapes.rect(X, Y + SH // 2 - 1, X + SW, Y + SH // 2 + 2),
}
DIGITS = {
    0: "abcdef", 1: "bc", 2: "abged", 3: "abgcd", 4: "fgbc",
    5: "afgcd", 6: "afgedc", 7: "abc", 8: "abcdefg", 9: "abcdfg",
}
# The delete key: a left-pointing arrow.
ARROW = [(shapes.rect(50, 22, 66, 28), INK),
         (lambda x, y: 40 <= x < 50 and abs(y - 25) <= (x - 40) * 0.9, INK)]


def key(background, marks):
    return (W, H, background, [(shapes.frame(W, H, 1), EDGE)] + marks)


def images():
    out = {}
    for digit, segments in DIGITS.items():
        marks = [(SEGMENTS[s], INK) for s in segments]
        out["key_%d.png" % digit] = key(KEY, marks)
        out["key_%d_pressed.png" % digit] = key(PRESSED, marks)
    out["key_blank.png"] = key(KEY, [])
    out["key_delete.png"] = key(KEY, ARROW)
    out["key_delete_pressed.png"] = key(PRESSED, ARROW)
    return out


def main():
    write_images(images())


if __name__ == "__main__":
    main()
