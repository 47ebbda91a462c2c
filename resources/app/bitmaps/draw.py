#!/usr/bin/env python3
"""Draws the program's icon (vorn.bmp, 32 x 32) and the About box picture (about.bmp,
160 x 240, scrolled upwards in the box): 24-bit uncompressed bitmaps, bottom row first."""
import os
import struct


def write_bmp(path, width, height, pixel):
    row_bytes = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def icon(x, y):
    # White (transparent, the first pel) around a sheet: a green header row and column and a
    # grid of cells, one of them marked.
    if x in (0, 31) or y in (0, 31):
        return (255, 255, 255)
    if 3 <= x <= 28 and 3 <= y <= 28:
        if y <= 7 or x <= 7:
            return (40, 120, 70)
        if (x - 8) % 5 == 0 or (y - 8) % 5 == 0:
            return (150, 150, 150)
        if 13 <= x <= 17 and 13 <= y <= 17:
            return (250, 200, 40)
        return (250, 250, 250)
    return (255, 255, 255)


def about(x, y):
    # Columns of bars rising over a soft gradient, with a band of cells at the top.
    top = (30, 90, 60)
    bottom = (200, 230, 210)
    t = y / 239.0
    base = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
    if y < 30:
        if x % 20 == 0 or y % 10 == 0:
            return (120, 160, 130)
        return (235, 245, 238)
    column = x // 20
    height = 40 + (column * 37) % 150
    if 200 - height <= y <= 230 and 4 <= x % 20 <= 15:
        return (250, 190 - column * 10, 40 + column * 15)
    return base


here = os.path.dirname(os.path.abspath(__file__))
write_bmp(os.path.join(here, "vorn.bmp"), 32, 32, icon)
write_bmp(os.path.join(here, "about.bmp"), 160, 240, about)
