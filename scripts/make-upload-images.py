#!/usr/bin/env python3
"""Draws the images of the upload tab, the photo-library picker and the capture screen
(resources/*.png named below): flat shapes in the app's blues. Run from the repository root; it
rewrites the files."""
import os
import struct
import zlib

BLUE = (36, 75, 105, 255)
LIGHT = (233, 240, 250, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
GREY = (123, 144, 160, 255)
RED = (210, 40, 40, 255)
YELLOW = (250, 210, 60, 255)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def frame(w, h, t):
    return lambda x, y: x < t or y < t or x >= w - t or y >= h - t


def triangle(x0, y0, x1, y1):
    """A play triangle pointing right inside the box."""
    def inside(x, y):
        if not (x0 <= x < x1):
            return False
        half = (y1 - y0) / 2 * (1 - (x - x0) / (x1 - x0))
        mid = (y0 + y1) / 2
        return mid - half <= y <= mid + half
    return inside


# name: (width, height, background, [(shape, colour), ...]) drawn in order.
IMAGES = {
    # Source menu: three backgrounds of different heights, their pressed forms and the icons.
    "upload_up.png": (280, 80, LIGHT, [(frame(280, 80, 1), GREY)]),
    "upload_up_click.png": (280, 80, GREY, [(frame(280, 80, 1), BLUE)]),
    "upload_middle.png": (280, 76, LIGHT, [(frame(280, 76, 1), GREY)]),
    "upload_middle_click.png": (280, 76, GREY, [(frame(280, 76, 1), BLUE)]),
    "upload_down.png": (280, 84, LIGHT, [(frame(280, 84, 1), GREY)]),
    "upload_down_click.png": (280, 84, GREY, [(frame(280, 84, 1), BLUE)]),
    "upload_camera.png": (56, 46, CLEAR, [(rect(4, 10, 52, 44), BLUE), (rect(18, 4, 38, 10), BLUE),
                                          (disc(28, 27, 12), WHITE), (disc(28, 27, 8), BLUE)]),
    "upload_image.png": (56, 46, CLEAR, [(rect(4, 4, 52, 42), BLUE), (rect(8, 8, 48, 38), WHITE),
                                         (disc(20, 18, 5), BLUE), (rect(10, 28, 46, 36), GREY)]),
    "upload_video.png": (56, 46, CLEAR, [(rect(4, 8, 40, 40), BLUE),
                                         (triangle(40, 10, 54, 38), BLUE)]),
    "upload_empty.png": (200, 150, CLEAR, [(ring(100, 75, 60, 6), GREY)]),
    # Folder bar of the picker and the capture screen.
    "bar_bg_select_folder.png": (20, 98, BLUE, [(rect(0, 0, 20, 1), GREY)]),
    "btn_select_folder.png": (20, 44, WHITE, [(frame(20, 44, 1), GREY),
                                              (rect(1, 1, 19, 43), (90, 130, 170, 255))]),
    "btn_select_folder_press.png": (20, 44, WHITE, [(frame(20, 44, 1), GREY),
                                                    (rect(1, 1, 19, 43), BLUE)]),
    "boxFolderIcon.png": (22, 18, CLEAR, [(rect(0, 4, 22, 18), (240, 200, 90, 255)),
                                          (rect(0, 0, 9, 4), (240, 200, 90, 255))]),
    # Asset grid.
    "Overlay.png": (75, 75, (255, 255, 255, 90), [(frame(75, 75, 3), (60, 140, 230, 255)),
                                                  (disc(62, 62, 9), (60, 140, 230, 255)),
                                                  (disc(62, 62, 4), WHITE)]),
    "videoThumbnailOverlay.png": (75, 75, CLEAR, [(rect(0, 58, 75, 75), (0, 0, 0, 160)),
                                                  (triangle(6, 61, 16, 72), WHITE)]),
    # Photo/video switch of the capture screen: thumbs and the track, phone and tablet sizes.
    "slideThumbPhone.png": (30, 30, CLEAR, [(disc(15, 15, 14), WHITE), (ring(15, 15, 14, 2), GREY)]),
    "slideThumbPhonePressed.png": (30, 30, CLEAR, [(disc(15, 15, 14), LIGHT),
                                                   (ring(15, 15, 14, 2), BLUE)]),
    "slideThumb.png": (40, 40, CLEAR, [(disc(20, 20, 19), WHITE), (ring(20, 20, 19, 2), GREY)]),
    "slideThumbPressed.png": (40, 40, CLEAR, [(disc(20, 20, 19), LIGHT),
                                              (ring(20, 20, 19, 2), BLUE)]),
    "imageVideoChangePhone.png": (16, 30, CLEAR, [(rect(0, 10, 16, 20), GREY)]),
    "imageVideoChange.png": (16, 40, CLEAR, [(rect(0, 14, 16, 26), GREY)]),
    # Capture screen: the strips behind the controls, the shutter in photo and video mode (two
    # recording frames that blink), cancel, front/rear, flash, the mode icons and the timer.
    "bottom.png": (20, 56, (0, 0, 0, 170), [(rect(0, 0, 20, 1), GREY)]),
    "transparent.png": (20, 53, (0, 0, 0, 120), []),
    "cameraPhone.png": (30, 24, CLEAR, [(rect(2, 6, 28, 22), WHITE), (disc(15, 14, 6), BLUE)]),
    "cameraBackPhone.png": (40, 40, LIGHT, [(frame(40, 40, 1), GREY)]),
    "cameraBackPressedPhone.png": (40, 40, GREY, [(frame(40, 40, 1), BLUE)]),
    "cameraImage.png": (67, 67, CLEAR, [(disc(33, 33, 32), WHITE), (disc(33, 33, 14), BLUE)]),
    "cameraImagePressed.png": (67, 67, CLEAR, [(disc(33, 33, 32), LIGHT),
                                               (disc(33, 33, 14), GREY)]),
    "Video1.png": (67, 67, CLEAR, [(disc(33, 33, 32), WHITE), (disc(33, 33, 14), RED)]),
    "Video2.png": (67, 67, CLEAR, [(disc(33, 33, 32), WHITE), (ring(33, 33, 14, 3), RED)]),
    "VideoPressed.png": (67, 67, CLEAR, [(disc(33, 33, 32), LIGHT), (disc(33, 33, 14), RED)]),
    "video1Phone.png": (30, 24, CLEAR, [(disc(15, 12, 10), RED)]),
    "video2Phone.png": (30, 24, CLEAR, [(ring(15, 12, 10, 2), RED)]),
    "cancelPhone.png": (10, 30, LIGHT, [(frame(10, 30, 1), GREY)]),
    "canclePressedPhone.png": (10, 30, GREY, [(frame(10, 30, 1), BLUE)]),
    "cancelTrans.png": (36, 34, (255, 255, 255, 160), [(frame(36, 34, 1), GREY)]),
    "cancelTransPressed.png": (36, 34, (255, 255, 255, 220), [(frame(36, 34, 1), BLUE)]),
    "frontrearBackPhone.png": (36, 35, (0, 0, 0, 120), [(frame(36, 35, 1), GREY)]),
    "frontrearBackPressedPhone.png": (36, 35, (0, 0, 0, 200), [(frame(36, 35, 1), WHITE)]),
    "frontRearPhone.png": (30, 20, CLEAR, [(ring(15, 10, 8, 2), WHITE),
                                           (triangle(22, 2, 29, 10), WHITE)]),
    "frontRear.png": (36, 24, CLEAR, [(ring(18, 12, 10, 2), WHITE),
                                      (triangle(27, 3, 35, 12), WHITE)]),
    "flashAuto.png": (35, 35, CLEAR, [(triangle(10, 5, 26, 30), YELLOW), (rect(24, 24, 33, 33), WHITE)]),
    "flash.png": (35, 35, CLEAR, [(triangle(10, 5, 26, 30), YELLOW)]),
    "flashClose.png": (35, 35, CLEAR, [(triangle(10, 5, 26, 30), GREY), (rect(4, 16, 31, 19), RED)]),
    "imageIconPhone.png": (16, 14, CLEAR, [(rect(0, 2, 16, 14), WHITE), (disc(8, 8, 3), BLUE)]),
    "imageIcon.png": (17, 14, CLEAR, [(rect(0, 2, 17, 14), WHITE), (disc(8, 8, 3), BLUE)]),
    "videoIconPhone.png": (18, 12, CLEAR, [(rect(0, 1, 12, 11), WHITE), (triangle(12, 2, 18, 10), WHITE)]),
    "videoIcon.png": (18, 12, CLEAR, [(rect(0, 1, 12, 11), WHITE), (triangle(12, 2, 18, 10), WHITE)]),
    "timerBackground.png": (12, 29, (0, 0, 0, 150), []),
    # Capture result: play, retake and use, and the folder bars of phone and tablet.
    "play.png": (72, 72, CLEAR, [(disc(36, 36, 35), (0, 0, 0, 140)), (triangle(27, 20, 54, 52), WHITE)]),
    "blackBtnPhone.png": (28, 30, (40, 40, 40, 255), [(frame(28, 30, 1), GREY)]),
    "blackPressedBtnPhone.png": (28, 30, (10, 10, 10, 255), [(frame(28, 30, 1), WHITE)]),
    "blueBtnPhone.png": (12, 30, BLUE, [(frame(12, 30, 1), GREY)]),
    "bluePressedBtnPhone.png": (12, 30, (20, 50, 80, 255), [(frame(12, 30, 1), WHITE)]),
    "blackBtn.png": (14, 38, (40, 40, 40, 255), [(frame(14, 38, 1), GREY)]),
    "blackPressedBtn.png": (14, 38, (10, 10, 10, 255), [(frame(14, 38, 1), WHITE)]),
    "blueBtn.png": (14, 38, BLUE, [(frame(14, 38, 1), GREY)]),
    "bluePressedBtn.png": (14, 38, (20, 50, 80, 255), [(frame(14, 38, 1), WHITE)]),
    "folderSelectBottomPhone.png": (20, 98, (0, 0, 0, 200), [(rect(0, 0, 20, 1), GREY)]),
    "blackBottom.png": (20, 54, (0, 0, 0, 220), [(rect(0, 0, 20, 1), GREY)]),
}


def draw(width, height, background, shapes):
    rows = []
    for y in range(height):
        row = bytearray(b"\x00")  # filter: none
        for x in range(width):
            colour = background
            for inside, fill in shapes:
                if inside(x + 0.5, y + 0.5):
                    colour = fill
            row += bytes(colour)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, background, shapes):
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(draw(width, height, background, shapes), 9)) +
            chunk(b"IEND", b""))


def main():
    for name, (width, height, background, shapes) in IMAGES.items():
        with open(os.path.join("resources", name), "wb") as out:
            out.write(png(width, height, background, shapes))


if __name__ == "__main__":
    main()
