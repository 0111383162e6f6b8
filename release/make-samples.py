#!/usr/bin/env python3
"""Writes the release's sample side files into a folder:

- mask_<W>x<H>.bmp: a mask for frames of that size that keeps a round disc
  in the middle of each quadrant (black: kept) and cuts the corners away
  (white), so the four quadrants turn as four round pictures;
- radius_pulse.csv: a radius sequence that beats once a second at 30 frames
  a second: the orbit jumps out to 1.6 times the home distance and falls
  back in four steps.

Usage: make-samples.py FOLDER.  The files are the same on every run.
"""
import os
import struct
import sys

MASK_SIZES = [(640, 480), (1280, 720), (1920, 1080)]


def mask_bmp(w, h):
    """A 24-bit uncompressed BMP, rows bottom first, as the filter reads it."""
    assert w % 4 == 0, "the filter reads only widths that are multiples of 4"
    hw, hh = w // 2, h // 2
    radius = 0.45 * min(hw, hh)  # a disc a little smaller than the quadrant
    black, white = b"\x00\x00\x00", b"\xff\xff\xff"
    top_down = []
    for y in range(h):
        row = bytearray()
        qy = y % hh if y < 2 * hh else hh  # an odd last row lies outside every quadrant
        for x in range(w):
            qx = x % hw if x < 2 * hw else hw
            dx, dy = qx + 0.5 - hw / 2, qy + 0.5 - hh / 2
            row += black if dx * dx + dy * dy <= radius * radius else white
        top_down.append(bytes(row))
    pixels = b"".join(reversed(top_down))  # bottom row first
    header = b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def pulse_csv(beats=120, frames_per_beat=30):
    # The header line has no digits, so the filter skips it.
    lines = ["frame,radius"]
    steps = [(0, 1600), (2, 1450), (4, 1300), (6, 1150), (8, 1000)]
    for b in range(beats):
        for offset, radius in steps:
            lines.append(f"{b * frames_per_beat + offset},{radius}")
    return "\r\n".join(lines) + "\r\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-samples.py FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for w, h in MASK_SIZES:
        with open(os.path.join(out, f"mask_{w}x{h}.bmp"), "wb") as f:
            f.write(mask_bmp(w, h))
    with open(os.path.join(out, "radius_pulse.csv"), "wb") as f:
        f.write(pulse_csv().encode("ascii"))


if __name__ == "__main__":
    main()
