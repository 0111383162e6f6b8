#!/usr/bin/env python3
"""Seeds of real sizes for the loader fuzz targets, made at fuzz-build time
(too large to keep in the repository): masks of a video's 640 x 480 and
radius sequences of 600 lines, beside the small hand-made seeds of
fuzz/corpus.

Usage: make_seeds.py OUT_DIR  (writes OUT_DIR/mask/*.bmp, OUT_DIR/seq/*.csv)
"""
import os
import struct
import sys

# A video's common size: the masks users draw for it.  Its width is a
# multiple of 4, as the loader asks, so every row is 1920 bytes and the
# file 921,654 (54 of header).
W, H = 640, 480


def bmp(width, height, pixel, top_down=False, header_size=40):
    """A 24-bit uncompressed BMP; pixel(x, y) gives (b, g, r) for the row y
    counted from the top.  header_size 124 is a V5 header, which moves the
    pixels further in."""
    stride = 3 * width
    offset = 14 + header_size
    rows = []
    for y in range(height):
        row = bytearray(stride)
        for x in range(width):
            row[3 * x:3 * x + 3] = bytes(pixel(x, y))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()  # bottom row first
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", header_size, width, -height if top_down else height, 1, 24, 0,
                       len(data), 2835, 2835, 0, 0)
    info += bytes(header_size - len(info))
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + data


def disc(x, y):
    """A light disc on dark: the keep map's edge crosses every row."""
    dx, dy = x - W // 2, y - H // 2
    return (255, 255, 255) if dx * dx + dy * dy < (H // 3) ** 2 else (0, 0, 0)


def stripes(x, y):
    """Dark stripes between grey ramps that cross the loader's cut between
    light and dark."""
    v = (x * 7 + y * 3) % 256
    return (v, v, v) if (x // 16) % 2 else (0, 0, 0)


def sequence(lines, newline="\n", step=5, shuffled=False):
    """`lines` lines of a frame number and a radius, as users export them."""
    out = []
    for i in range(lines):
        frame = i * step
        if shuffled:
            frame = (i * 7919) % (lines * step)  # out of order, some frames twice
        radius = 200 + (i * 37) % 2800
        out.append("%d,%d" % (frame, radius))
    return newline.join(out) + newline


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "mask"), exist_ok=True)
    os.makedirs(os.path.join(out, "seq"), exist_ok=True)
    seeds = {
        "mask/disc_640x480.bmp": bmp(W, H, disc),
        "mask/stripes_640x480_top_down.bmp": bmp(W, H, stripes, top_down=True),
        "mask/disc_640x480_v5_header.bmp": bmp(W, H, disc, header_size=124),
        # 600 lines: a sequence of 20 s at 30 fps, a value every frame.
        "seq/600_lines.csv": sequence(600, step=1).encode(),
        "seq/600_lines_crlf.csv": sequence(600, newline="\r\n", step=5).encode(),
        "seq/600_lines_out_of_order.csv": ("frame,radius\n" + sequence(600, shuffled=True)).encode(),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
