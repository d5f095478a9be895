#!/usr/bin/env python3
"""Draws the help guide's three pages (resources/help_guide_N.png, 320 x 480, and
help_guide_N-568h.png, 320 x 568, for the taller phones): on the sky of the launch images, the
disk in the cloud, the same files on a phone and a tablet, and switching between two accounts.
Each page is laid out around its middle, as the guide places its start button and tick box below
the middle of the last page; the bottom stays plain for the page dots. Uses the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
import os
import struct
import zlib

from imageshapes import shapes

rect, disc = shapes.rect, shapes.disc

TOP, BOTTOM = (38, 120, 214), (120, 190, 245)
WHITE = (255, 255, 255, 255)
PALE = (214, 230, 244, 255)
INK = (36, 75, 105, 255)
ORANGE = (245, 160, 50, 255)
GREEN = (70, 170, 90, 255)
RED = (214, 76, 64, 255)


def rounded(x0, y0, x1, y1, r):
    """A rectangle with corners rounded by r."""
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def cloud(cx, cy, r):
    """Three discs on a flat base, r the radius of the middle one (as on the launch images)."""
    discs = [disc(cx, cy - r * 0.35, r), disc(cx - r * 0.9, cy + r * 0.05, r * 0.7),
             disc(cx + r * 0.9, cy + r * 0.1, r * 0.6)]
    base = rect(cx - r * 0.9, cy, cx + r * 0.9, cy + r * 0.7)
    return lambda x, y: base(x, y) or any(d(x, y) for d in discs)


def arrow(cx, top, bottom, half, up=True):
    """A vertical arrow: a head `half` wide on each side over a shaft a third as wide."""
    head = half * 1.2

    def inside(x, y):
        if not (top <= y < bottom):
            return False
        depth = (y - top) if up else (bottom - y)
        if depth < head:
            return abs(x - cx) <= half * depth / head
        return abs(x - cx) <= half / 3
    return inside


def sideways(cy, left, right, half, to_right=True):
    """A horizontal arrow from left to right (or back): the vertical one with its axes swapped."""
    along = arrow(cy, left, right, half, up=not to_right)
    return lambda x, y: along(y, x)


def document(x, y, band):
    """A file card 44 x 56 with a coloured band and three lines of text."""
    return [(rounded(x, y, x + 44, y + 56, 5), WHITE), (rect(x, y + 8, x + 44, y + 20), band),
            (rect(x + 8, y + 28, x + 36, y + 31), PALE), (rect(x + 8, y + 36, x + 36, y + 39), PALE),
            (rect(x + 8, y + 44, x + 28, y + 47), PALE)]


def person(cx, cy, size, fill):
    """Head and shoulders in a disc of radius size."""
    return [(disc(cx, cy, size), fill), (disc(cx, cy - size * 0.28, size * 0.3), WHITE),
            (lambda x, y: ((x - cx) / (size * 0.55)) ** 2 + ((y - cy - size * 0.55) / (size * 0.5)) ** 2
             <= 1 and (x - cx) ** 2 + (y - cy) ** 2 <= size * size * 0.92, WHITE)]


def page_cloud(m):
    """The disk in the cloud: files go up into it."""
    return ([(cloud(160, m - 80, 62), WHITE), (arrow(160, m - 120, m - 50, 22), INK)] +
            document(58, m + 20, ORANGE) + document(138, m + 8, GREEN) + document(218, m + 20, RED))


def page_devices(m):
    """The same files on a phone and on a tablet, under one cloud."""
    phone = [(rounded(52, m - 40, 122, m + 90, 10), INK), (rect(58, m - 26, 116, m + 74), WHITE),
             (disc(87, m + 82, 4), PALE)]
    tablet = [(rounded(160, m - 60, 276, m + 90, 10), INK), (rect(168, m - 48, 268, m + 78), WHITE),
              (disc(218, m + 84, 3), PALE)]
    files = []
    for left, top, step, rows in ((64, m - 18, 24, 4), (176, m - 40, 26, 4)):
        for i in range(rows):
            y = top + i * step
            files += [(rect(left, y, left + 12, y + 14), ORANGE if i % 2 else GREEN),
                      (rect(left + 18, y + 4, left + 46, y + 8), PALE)]
    return ([(cloud(160, m - 140, 40), WHITE), (arrow(100, m - 108, m - 48, 10, up=False), WHITE),
             (arrow(220, m - 108, m - 66, 10, up=False), WHITE)] + phone + tablet + files)


def page_accounts(m):
    """Two accounts and the way from one to the other: one tap signs in and switches."""
    return (person(92, m - 60, 44, INK) + person(228, m - 60, 44, ORANGE) +
            [(sideways(m - 78, 142, 180, 10), WHITE), (sideways(m - 42, 140, 178, 10, False), WHITE),
             (rounded(60, m + 20, 260, m + 80, 12), (255, 255, 255, 60)),
             (disc(96, m + 50, 16), WHITE), (disc(96, m + 50, 6), INK),
             (rect(124, m + 42, 230, m + 46), WHITE), (rect(124, m + 54, 200, m + 58), WHITE)])


PAGES = [page_cloud, page_devices, page_accounts]


def draw(height, marks):
    rows = []
    for y in range(height):
        t = y / (height - 1)
        sky = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
        row = bytearray(b"\x00")  # filter: none
        for x in range(320):
            colour = sky
            for inside, fill in marks:
                if inside(x + 0.5, y + 0.5):
                    alpha = fill[3] / 255
                    colour = tuple(round(c * (1 - alpha) + f * alpha) for c, f in zip(colour, fill))
            row += bytes(colour)
        rows.append(bytes(row))
    return b"".join(rows)


def png(height, marks):
    header = struct.pack(">IIBBBBB", 320, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + shapes.chunk(b"IHDR", header) +
            shapes.chunk(b"IDAT", zlib.compress(draw(height, marks), 9)) +
            shapes.chunk(b"IEND", b""))


def main():
    for number, page in enumerate(PAGES, 1):
        for suffix, height in (("", 480), ("-568h", 568)):
            with open(os.path.join("resources", "help_guide_%d%s.png" % (number, suffix)), "wb") as out:
                out.write(png(height, page(height / 2)))


if __name__ == "__main__":
    main()
