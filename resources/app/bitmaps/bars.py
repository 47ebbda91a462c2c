#!/usr/bin/env python3
# Draws the tool bar buttons (2000-2014) and the busy indicator frames (2050-2058) as 24 x 24
# pel, 24-bit BMP files.  Run it from this folder to draw them again.
import math
import struct

W = H = 24
FACE = (0xCC, 0xCC, 0xCC)
DARK = (0x80, 0x80, 0x80)
LIGHT = (0xFF, 0xFF, 0xFF)
BLACK = (0, 0, 0)
BLUE = (0, 0, 0xC0)
RED = (0xC0, 0, 0)
GREEN = (0, 0x90, 0)
YELLOW = (0xF0, 0xD0, 0x20)


class Pic:
    def __init__(self, bg=FACE, bevel=True):
        self.p = [[bg] * W for _ in range(H)]  # row 0 at the top
        if bevel:
            self.line(0, 0, W - 1, 0, LIGHT)
            self.line(0, 0, 0, H - 1, LIGHT)
            self.line(0, H - 1, W - 1, H - 1, DARK)
            self.line(W - 1, 0, W - 1, H - 1, DARK)

    def set(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.p[y][x] = c

    def rect(self, x, y, w, h, c):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.set(i, j, c)

    def frame(self, x, y, w, h, c):
        self.line(x, y, x + w - 1, y, c)
        self.line(x, y + h - 1, x + w - 1, y + h - 1, c)
        self.line(x, y, x, y + h - 1, c)
        self.line(x + w - 1, y, x + w - 1, y + h - 1, c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for k in range(n + 1):
            self.set(round(x0 + (x1 - x0) * k / n), round(y0 + (y1 - y0) * k / n), c)

    def glyph(self, rows, x, y, c, scale=1):
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch == '#':
                    self.rect(x + i * scale, y + j * scale, scale, scale, c)

    def save(self, name):
        stride = (W * 3 + 3) & ~3
        bits = b''
        for row in reversed(self.p):  # BMP rows run bottom-up
            line = b''.join(bytes((b, g, r)) for (r, g, b) in row)
            bits += line + b'\0' * (stride - len(line))
        head = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(bits), 0, 0, 54)
        info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
        with open(name, 'wb') as f:
            f.write(head + info + bits)


B = ["#####.", "##..##", "##..##", "#####.", "##..##", "##..##", "#####."]
I = ["..####", "...##.", "...##.", "..##..", "..##..", ".##...", "####.."]
SIGMA = ["#######", ".##...#", "..##...", "...##..", "..##...", ".##...#", "#######"]


def page(p, x, y, w, h):
    p.rect(x, y, w, h, LIGHT)
    p.frame(x, y, w, h, BLACK)


def arrow_right(p, x, y, c):
    p.line(x, y, x + 6, y, c)
    p.line(x + 4, y - 2, x + 6, y, c)
    p.line(x + 4, y + 2, x + 6, y, c)


def arrow_down(p, x, y, c):
    p.line(x, y, x, y + 6, c)
    p.line(x - 2, y + 4, x, y + 6, c)
    p.line(x + 2, y + 4, x, y + 6, c)


pics = {}
p = Pic(); p.glyph(B, 6, 5, BLACK, 2); pics[2000] = p                  # bold
p = Pic(); p.rect(5, 5, 14, 10, LIGHT); p.frame(5, 5, 14, 10, DARK)
p.line(4, 17, 19, 17, BLACK); p.line(4, 18, 19, 18, BLACK); pics[2001] = p  # underline border
p = Pic(); page(p, 4, 3, 10, 13); page(p, 9, 8, 10, 13); pics[2002] = p      # copy
p = Pic(); p.glyph(I, 5, 5, BLACK, 2); pics[2003] = p                  # italic
p = Pic(); page(p, 6, 3, 12, 17); p.line(14, 3, 17, 6, BLACK); pics[2004] = p  # new file
p = Pic(); p.rect(3, 8, 17, 11, YELLOW); p.frame(3, 8, 17, 11, BLACK)
p.frame(3, 6, 7, 3, BLACK); pics[2005] = p                             # open (folder)
p = Pic(); p.rect(5, 4, 14, 16, (0xA0, 0x70, 0x30)); page(p, 9, 8, 10, 12); pics[2006] = p  # paste
p = Pic()
for k in range(8):
    a = k * math.pi / 4
    p.line(12, 12, round(12 + 8 * math.cos(a)), round(12 + 8 * math.sin(a)), DARK)
p.rect(9, 9, 7, 7, DARK); p.rect(11, 11, 3, 3, FACE); pics[2007] = p   # preferences (gear)
p = Pic(); page(p, 7, 3, 10, 8); p.rect(3, 10, 18, 8, DARK); p.frame(3, 10, 18, 8, BLACK)
page(p, 7, 16, 10, 5); pics[2008] = p                                  # print
p = Pic(); p.rect(5, 5, 14, 12, LIGHT); p.frame(4, 4, 16, 14, BLACK); p.frame(5, 5, 14, 12, BLACK)
pics[2009] = p                                                          # outline border
p = Pic(); p.rect(4, 4, 16, 16, BLUE); p.rect(7, 4, 10, 6, LIGHT); p.rect(7, 14, 10, 6, (0x40, 0x40, 0x40))
pics[2010] = p                                                          # save (diskette)
p = Pic(); p.rect(4, 4, 16, 16, LIGHT); p.frame(4, 4, 16, 16, BLACK)
for k in (8, 12, 16):
    p.line(6, k, 17, k, BLUE)
p.rect(4, 4, 16, 3, BLUE); pics[2011] = p                              # selection manager
p = Pic(); p.glyph(SIGMA, 5, 5, BLACK, 2); pics[2012] = p              # auto-sum
p = Pic(); p.rect(3, 8, 5, 6, BLUE); p.frame(3, 8, 5, 6, BLACK); arrow_right(p, 10, 11, BLACK)
p.frame(17, 8, 5, 6, DARK); pics[2013] = p                             # fill right
p = Pic(); p.rect(9, 2, 6, 5, BLUE); p.frame(9, 2, 6, 5, BLACK); arrow_down(p, 12, 9, BLACK)
p.frame(9, 17, 6, 5, DARK); pics[2014] = p                             # fill down

# The busy indicator: a dot going round a ring, one frame per eighth, the ninth at rest.
for k in range(9):
    p = Pic(bevel=False)
    for s in range(8):
        a = s * math.pi / 4 - math.pi / 2
        cx, cy = round(12 + 7 * math.cos(a)), round(12 + 7 * math.sin(a))
        lit = k < 8 and s == k
        p.rect(cx - 1, cy - 1, 3, 3, RED if lit else DARK)
    if k == 8:
        p.rect(10, 10, 4, 4, GREEN)
    pics[2050 + k] = p

for ident, pic in sorted(pics.items()):
    pic.save('b%d.bmp' % ident)
