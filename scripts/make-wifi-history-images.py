#!/usr/bin/env python3
"""Draws the images of the Wi-Fi peer row (resources/*.png named below) with the shapes and the
PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
from imageshapes import shapes, write_images

DARK = (60, 70, 80, 255)
GREEN = (120, 190, 60, 255)


def phone(width, height, body):
    # A handset: rounded-looking body, a light screen and a home button.
    return [(shapes.rect(width // 4, 2, width - width // 4, height - 2), body),
            (shapes.rect(width // 4 + 3, 8, width - width // 4 - 3, height - 12), shapes.LIGHT),
            (shapes.disc(width // 2, height - 6, 2), shapes.WHITE)]


IMAGES = {
    # The row's background, stretched across the row, and its pressed form.
    "wifi_device_bar.png": (40, 73, shapes.LIGHT, [(shapes.rect(0, 71, 40, 73), shapes.GREY)]),
    "wifi_device_bar_pressed.png": (40, 73, shapes.GREY,
                                    [(shapes.rect(0, 71, 40, 73), shapes.BLUE)]),
    # The peer's kind.
    "device_iphone.png": (48, 48, shapes.CLEAR, phone(48, 48, DARK)),
    "device_ipad.png": (48, 48, shapes.CLEAR,
                        [(shapes.rect(6, 4, 42, 44), DARK), (shapes.rect(10, 8, 38, 38), shapes.LIGHT),
                         (shapes.disc(24, 41, 2), shapes.WHITE)]),
    "device_android.png": (48, 48, shapes.CLEAR, phone(48, 48, GREEN)),
    "device_windows.png": (48, 48, shapes.CLEAR,
                           [(shapes.rect(8, 8, 23, 23), shapes.BLUE), (shapes.rect(25, 8, 40, 23), shapes.BLUE),
                            (shapes.rect(8, 25, 23, 40), shapes.BLUE), (shapes.rect(25, 25, 40, 40), shapes.BLUE)]),
    "device_other.png": (48, 48, shapes.CLEAR,
                         [(shapes.ring(24, 24, 18, 4), shapes.GREY), (shapes.disc(24, 24, 6), shapes.GREY)]),
}


def main():
    write_images(IMAGES)


if __name__ == "__main__":
    main()
