#!/usr/bin/env python3
"""Writes the small bitmap files the bitmap-resource tests compile in.

Each pel has a colour given by a formula that the tests repeat, so a test can say what any
pel must be after the file went through the resource compiler and GpiLoadBitmap.  Run it in
this folder to write the files again; the files are committed."""

import struct


def row_bytes(bits, cx):
    return ((bits * cx + 31) // 32) * 4


def pack_row(bits, values):
    """values: indices (1, 4, 8 bits) or (r, g, b) tuples (24 bits); padded to 4 bytes."""
    out = bytearray()
    if bits == 24:
        for r, g, b in values:
            out += bytes((b, g, r))
    elif bits == 8:
        out += bytes(values)
    else:
        per = 8 // bits
        for i in range(0, len(values), per):
            byte = 0
            for k in range(per):
                v = values[i + k] if i + k < len(values) else 0
                byte |= v << (8 - bits * (k + 1))
            out.append(byte)
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def write(name, cx, cy, bits, pel, table=None, core=False, clr_used=0, info_size=40):
    """pel(x, y): an index or (r, g, b), y counted from the bottom row.  info_size: 16 to 64,
    108 or 124 for the long header (cut after 16 bytes, or padded with zeros past 40)."""
    if core:
        info = struct.pack("<IHHHH", 12, cx, cy, 1, bits)
        tab = b"".join(bytes((b, g, r)) for r, g, b in (table or []))
    else:
        info = struct.pack("<IiiHHIIiiII", info_size, cx, cy, 1, bits, 0,
                           row_bytes(bits, cx) * cy, 3780, 3780, clr_used, 0)
        info = (info + bytes(max(0, info_size - 40)))[:info_size]
        tab = b"".join(bytes((b, g, r, 0)) for r, g, b in (table or []))
    data = b"".join(pack_row(bits, [pel(x, y) for x in range(cx)]) for y in range(cy))
    assert len(data) == row_bytes(bits, cx) * cy
    offset = 14 + len(info) + len(tab)
    size = offset + len(data)
    with open(name, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + tab + data)


# 5 x 3 in every format, so rows carry padding.
write("mono1.bmp", 5, 3, 1, lambda x, y: 1 if (x + 2 * y) % 3 == 0 else 0,
      table=[(200, 30, 40), (10, 220, 90)])
write("pal4.bmp", 5, 3, 4, lambda x, y: (3 * x + 5 * y) % 16,
      table=[(16 * i, 255 - 16 * i, 8 * i) for i in range(16)], core=True)
write("pal8.bmp", 5, 3, 8, lambda x, y: (x + y) % 6,
      table=[(40 * i, 7 * i, 250 - 30 * i) for i in range(6)], clr_used=6)
write("rgb24.bmp", 5, 3, 24, lambda x, y: (50 * x, 80 * y + 10, 200 - 20 * x))
# The same pels behind the other header sizes: the longest one, and the shortest long one
# (which has no colour count, so the 1-bit table has its full 2 entries).
write("rgb24h124.bmp", 5, 3, 24, lambda x, y: (50 * x, 80 * y + 10, 200 - 20 * x), info_size=124)
write("mono1h16.bmp", 5, 3, 1, lambda x, y: 1 if (x + 2 * y) % 3 == 0 else 0,
      table=[(200, 30, 40), (10, 220, 90)], info_size=16)
# The test library's own bitmap: 3 x 2, 8 bits with a full table.
write("lib8.bmp", 3, 2, 8, lambda x, y: 40 * x + 100 * y + 7,
      table=[(i, 255 - i, i // 2) for i in range(256)])
