#!/usr/bin/env python3
"""Draws the images of the file readers (resources/): the failure picture, the four frames of the
loading animation, the toolbar's share and star buttons, the video play button and the text
reader's page buttons. Run from the repository root; it rewrites these files."""
import math
import os
import struct
import zlib


def png(path, width, height, pixel):
    """Writes an RGBA PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


CLEAR = (0, 0, 0, 0)


def disc(cx, cy, r, colour):
    return lambda x, y: colour if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else None


def first(*layers):
    def pixel(x, y):
        for layer in layers:
            value = layer(x, y)
            if value is not None:
                return value
        return CLEAR
    return pixel


def rect(x0, y0, x1, y1, colour):
    return lambda x, y: colour if x0 <= x <= x1 and y0 <= y <= y1 else None


def star(cx, cy, outer, inner, colour, hollow=False):
    points = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / 5
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))

    def inside(x, y, pts):
        hit = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit

    shrunk = [(cx + (px - cx) * 0.7, cy + (py - cy) * 0.7) for px, py in points]

    def layer(x, y):
        if not inside(x, y, points):
            return None
        if hollow and inside(x, y, shrunk):
            return None
        return colour
    return layer


def triangle(x0, y0, x1, y1, colour):
    """A play triangle pointing right inside the box."""
    def layer(x, y):
        if x < x0 or x > x1:
            return None
        half = (y1 - y0) / 2 * (1 - (x - x0) / (x1 - x0))
        mid = (y0 + y1) / 2
        return colour if mid - half <= y <= mid + half else None
    return layer


def main():
    out = "resources"
    white = (255, 255, 255, 255)
    grey = (96, 103, 111, 255)
    png(os.path.join(out, "error.png"), 140, 140,
        first(rect(64, 30, 76, 88, white), rect(64, 98, 76, 110, white),
              disc(70, 70, 60, (214, 76, 64, 255))))
    for frame in range(4):
        angle = frame * math.pi / 2
        cx, cy = 12 + 7 * math.cos(angle), 12 + 7 * math.sin(angle)
        png(os.path.join(out, "crisp%d.png" % (frame + 1)), 24, 24,
            first(disc(cx, cy, 4, grey), disc(12, 12, 11, (200, 204, 208, 160))))
    png(os.path.join(out, "share.png"), 20, 20,
        first(triangle(9, 2, 18, 12, white), rect(2, 6, 10, 9, white), rect(2, 6, 5, 18, white),
              rect(2, 15, 16, 18, white)))
    png(os.path.join(out, "star_fav.png"), 20, 20, first(star(10, 10.5, 9.5, 4, (250, 200, 40, 255))))
    png(os.path.join(out, "star_unfav.png"), 20, 20, first(star(10, 10.5, 9.5, 4, white, hollow=True)))
    png(os.path.join(out, "VideoPlay.png"), 60, 60,
        first(triangle(22, 17, 44, 43, white), disc(30, 30, 28, (0, 0, 0, 150))))
    png(os.path.join(out, "MediumButton_Black.png"), 12, 40,
        first(rect(0, 0, 12, 40, (30, 30, 30, 230))))
    png(os.path.join(out, "MediumButton_BlackPressed.png"), 12, 40,
        first(rect(0, 0, 12, 40, (80, 80, 80, 230))))


if __name__ == "__main__":
    main()
