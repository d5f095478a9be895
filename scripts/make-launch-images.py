#!/usr/bin/env python3
"""Draws the launch images of the app bundle (resources/Default*.png): a sky-blue gradient with a
white cloud in the middle. Run from the repository root; it rewrites the four files."""
import os
import struct
import zlib

SIZES = {
    "Default.png": (320, 480),
    "Default-568h.png": (320, 568),
    "Default-Portrait.png": (768, 1024),
    "Default-Landscape.png": (1024, 768),
}

TOP = (38, 120, 214)
BOTTOM = (120, 190, 245)
CLOUD = (255, 255, 255)


def in_cloud(x, y, cx, cy, r):
    """A cloud of three discs on a flat base, r the radius of the middle disc."""
    discs = ((cx, cy - r * 0.35, r), (cx - r * 0.9, cy + r * 0.05, r * 0.7),
             (cx + r * 0.9, cy + r * 0.1, r * 0.6))
    for dx, dy, dr in discs:
        if (x - dx) ** 2 + (y - dy) ** 2 <= dr * dr:
            return True
    return cx - r * 0.9 <= x <= cx + r * 0.9 and cy <= y <= cy + r * 0.7


def draw(width, height):
    rows = []
    cx, cy, r = width / 2, height * 0.42, min(width, height) * 0.14
    for y in range(height):
        t = y / (height - 1)
        sky = bytes(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))
        row = bytearray(b"\x00")  # filter: none
        for x in range(width):
            row += bytes(CLOUD) if in_cloud(x + 0.5, y + 0.5, cx, cy, r) else sky
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(draw(width, height), 9)) + chunk(b"IEND", b""))


def main():
    for name, (width, height) in SIZES.items():
        with open(os.path.join("resources", name), "wb") as out:
            out.write(png(width, height))


if __name__ == "__main__":
    main()
