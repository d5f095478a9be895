#!/usr/bin/env python3
"""Draws the pictures of the sign-in screen (login_*.png), the contacts backup (address_*.png),
the Wi-Fi transfer screen (wifi*.png), the help guide's tick box (murmocheck.png,
murmouncheck.png) and the pattern tiles of the pushed-file card and the guide's pages
(push_background.png, back.png). Flat shapes only, as the other resources. Uses the shapes and
the PNG writer of make-upload-images.py. Run from the repository root; it rewrites the files."""
from imageshapes import shapes, write_images

rect, disc, ring, frame, triangle = (shapes.rect, shapes.disc, shapes.ring, shapes.frame,
                                     shapes.triangle)

WHITE, CLEAR = shapes.WHITE, shapes.CLEAR
INK, GREY, BLUE = (50, 58, 60, 255), (200, 204, 208, 255), (40, 120, 200, 255)
DARK_BLUE, RED, GREEN = (20, 70, 130, 255), (198, 0, 0, 255), (60, 160, 80, 255)
SKY = (214, 230, 244, 255)


def button(w, h, fill, edge):
    return (w, h, fill, [(frame(w, h, 1), edge)])


def tile(w, h, fill, dot):
    """A pattern tile: a plain ground with one small dot, so the pattern shows as such."""
    return (w, h, fill, [(disc(w / 2, h / 2, 1.5), dot)])


def eye(size, fill):
    """The Murmo mark: a ring with a dot inside."""
    c = size / 2
    return (size, size, CLEAR, [(ring(c, c, c - 1, 3), fill), (disc(c, c, size / 6), fill)])


def person(size, fill):
    c = size / 2
    return (size, size, CLEAR, [(disc(c, size * 0.32, size * 0.22), fill),
                                (lambda x, y: y > size * 0.58 and abs(x - c) < size * 0.42, fill)])


def lock(size, fill):
    c = size / 2
    return (size, size, CLEAR, [(ring(c, size * 0.35, size * 0.25, 2), fill),
                                (rect(size * 0.15, size * 0.45, size * 0.85, size), fill)])


def waves(size, fill, cut=False):
    """The Wi-Fi mark: arcs over a dot; a cut one is crossed out."""
    cx, cy = size / 2, size * 0.85
    drawn = [(disc(cx, cy, size / 10), fill)]
    for r in (size * 0.35, size * 0.6, size * 0.85):
        drawn.append((lambda x, y, r=r: y < cy and r - 2 <= ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                      <= r and abs(x - cx) < (cy - y) * 1.1, fill))
    if cut:
        drawn.append((lambda x, y: abs(x - y) <= 1.2, RED))
    return (size, size, CLEAR, drawn)


def check(size, ticked):
    drawn = [(rect(0, 0, size, size), WHITE), (frame(size, size, 2), INK)]
    if ticked:
        drawn.append((lambda x, y: (abs(y - (x + size * 0.25)) <= 1.6 and x < size * 0.45) or
                      (abs(y - (size * 1.2 - x)) <= 1.6 and x >= size * 0.4), GREEN))
    return (size, size, CLEAR, drawn)


def images():
    return {
        # The sign-in screen: the logo, the Murmo button and its mark, the sign-in box and
        # button, the lower buttons and their icons, and the pattern tiles of the background.
        "login_logo.png": (120, 60, CLEAR, [(rect(0, 10, 40, 50), BLUE), (disc(20, 30, 12), WHITE),
                                            (rect(48, 22, 118, 38), DARK_BLUE)]),
        "login_sso_button.png": button(250, 102, WHITE, GREY),
        "login_sso_button_pressed.png": button(250, 102, SKY, BLUE),
        "login_murmo_logo.png": eye(56, RED),
        "login_little_murmo_logo.png": eye(21, WHITE),
        "login_bigger_than.png": (12, 20, CLEAR, [(triangle(0, 0, 12, 20), RED)]),
        "login_input_frame.png": (279, 91, WHITE, [(frame(279, 91, 1), GREY),
                                                   (rect(0, 45, 279, 46), GREY)]),
        "login_account.png": person(18, INK),
        "login_password.png": lock(18, INK),
        "login_input_logo.png": person(21, WHITE),
        "login_login_button.png": button(279, 44, (236, 239, 243, 255), GREY),
        "login_login_button_pressed.png": button(279, 44, GREY, INK),
        "login_lower_button.png": button(148, 35, (0, 0, 0, 90), (255, 255, 255, 120)),
        "login_lower_button_pressed.png": button(148, 35, (0, 0, 0, 160), WHITE),
        "login_iphone_background.png": tile(32, 32, SKY, WHITE),
        "login_iphone5_background.png": tile(32, 32, SKY, WHITE),
        "login_ipad_background_portrait.png": tile(48, 48, SKY, WHITE),
        "login_ipad_background_landscape.png": tile(48, 48, SKY, WHITE),
        # The contacts backup: the two wide buttons and their pictures.
        "address_save.png": button(100, 44, BLUE, DARK_BLUE),
        "address_restore.png": button(100, 44, GREEN, INK),
        "address_save_img.png": (40, 40, CLEAR, [(rect(8, 4, 32, 36), WHITE),
                                                 (triangle(12, 18, 28, 30), BLUE)]),
        "address_restore_img.png": (40, 40, CLEAR, [(rect(8, 4, 32, 36), WHITE),
                                                    (triangle(12, 30, 28, 18), GREEN)]),
        # The Wi-Fi transfer screen.
        "wifi.png": waves(24, BLUE),
        "wifi_icon.png": waves(16, WHITE),
        "wifi_icon_cut.png": waves(16, WHITE, cut=True),
        "wifi_status_bar.png": (8, 30, (30, 34, 40, 255), [(rect(0, 29, 8, 30), INK)]),
        "wifi_bottom.png": (320, 49, (30, 34, 40, 255), [(rect(0, 0, 320, 1), GREY)]),
        "wifi_file_list.png": button(120, 36, (236, 239, 243, 255), GREY),
        "wifi_file_list_pressed.png": button(120, 36, GREY, INK),
        # The help guide's tick box, and the pattern tiles of the guide and the pushed file.
        "murmocheck.png": check(24, True),
        "murmouncheck.png": check(24, False),
        "back.png": tile(32, 32, (244, 244, 244, 255), (228, 228, 228, 255)),
        "push_background.png": tile(32, 32, (238, 240, 242, 255), (222, 226, 230, 255)),
    }


def main():
    write_images(images())


if __name__ == "__main__":
    main()
