#!/usr/bin/env python3
"""Draws the installer's logo band, Logo_Long.bmp, from this text alone.

    make-logo.py <output.bmp>

320 x 70 pixels, 24-bit Windows bitmap (the dialog stretches it over its
logo area): a navy band with a gold key and the product's name in white,
and a gold line along its foot. Nothing in it depends on the time or the
machine, so every build writes the same bytes.
"""
import struct
import sys

WIDTH, HEIGHT = 320, 70
NAVY = (30, 58, 95)
GOLD = (212, 160, 23)
WHITE = (255, 255, 255)

# 5 x 7 glyphs of the letters the name needs.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "t": ["..#..", "..#..", "#####", "..#..", "..#..", "..#.#", "...#."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
}
NAME = "TarvelCertSrv"


def draw():
    px = [[NAVY] * WIDTH for _ in range(HEIGHT)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, HEIGHT)):
            for x in range(max(x0, 0), min(x1, WIDTH)):
                px[y][x] = colour

    # The key: a ring, a shaft and two teeth.
    cx, cy = 38, 32
    for y in range(HEIGHT):
        for x in range(WIDTH):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if 9 * 9 < d2 < 17 * 17:
                px[y][x] = GOLD
    fill(55, 29, 102, 36, GOLD)
    fill(88, 36, 94, 45, GOLD)
    fill(78, 36, 84, 42, GOLD)

    # The name, each glyph pixel drawn 2 x 2.
    scale, x = 2, 116
    top = 32 - 7 * scale // 2
    for ch in NAME:
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    fill(x + col * scale, top + row * scale,
                         x + (col + 1) * scale, top + (row + 1) * scale, WHITE)
        x += 6 * scale

    fill(0, HEIGHT - 4, WIDTH, HEIGHT, GOLD)
    return px


def bmp(px):
    row_size = (WIDTH * 3 + 3) // 4 * 4
    data = bytearray()
    for row in reversed(px):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += bytes(row_size - len(line))
        data += line
    offset = 14 + 40
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data),
                       2835, 2835, 0, 0)
    return header + info + bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(bmp(draw()))


if __name__ == "__main__":
    main()
