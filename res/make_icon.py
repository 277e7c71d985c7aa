#!/usr/bin/env python3
"""Draws the updater's icon and writes it as a Windows .ico file.

One icon group with 48, 32 and 16 pixel images, each in 8-bit colour (for
old shells and remote sessions with few colours) and in true colour with an
alpha channel. The picture: a blue tile with rounded corners, a white arrow
pointing down into a white tray, drawn as shapes and sampled 4 x 4 times per
pixel so that the small sizes stay smooth. Output is deterministic.

usage: make_icon.py OUT.ico
"""
import struct
import sys

SIZES = (48, 32, 16)
SAMPLES = 4  # per axis

TILE_TOP = (0x3A, 0x8D, 0xDE)
TILE_BOTTOM = (0x15, 0x4F, 0x9E)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, radius):
    """x, y in 0..1; a square inset by 0.04 with rounded corners."""
    lo, hi = 0.04, 0.96
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_arrow(x, y):
    shaft = 0.42 <= x <= 0.58 and 0.16 <= y <= 0.50
    # Head: a triangle whose tip is at (0.5, 0.70), base from x 0.26 to 0.74 at y 0.46.
    head = 0.46 <= y <= 0.70 and abs(x - 0.5) <= 0.24 * (0.70 - y) / 0.24
    return shaft or head


def inside_tray(x, y):
    base = 0.22 <= x <= 0.78 and 0.76 <= y <= 0.84
    left = 0.22 <= x <= 0.30 and 0.62 <= y <= 0.84
    right = 0.70 <= x <= 0.78 and 0.62 <= y <= 0.84
    return base or left or right


def pixel(px, py, size):
    """Straight-alpha RGBA of one pixel, averaged over the samples."""
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if not inside_rounded_square(x, y, 0.18):
                continue
            if inside_arrow(x, y) or inside_tray(x, y):
                colour = WHITE
            else:
                colour = tuple(int(t + (u - t) * y) for t, u in zip(TILE_TOP, TILE_BOTTOM))
            r += colour[0]
            g += colour[1]
            b += colour[2]
            a += 1
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def render(size):
    """Rows top to bottom of RGBA tuples."""
    return [[pixel(x, y, size) for x in range(size)] for y in range(size)]


def palette():
    """216 colours of the 6x6x6 cube, then 40 greys: 256 entries."""
    levels = (0, 51, 102, 153, 204, 255)
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def nearest(colour, colours):
    best, best_d = 0, None
    for i, c in enumerate(colours):
        d = sum((p - q) ** 2 for p, q in zip(colour, c))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def row_padded(data):
    return data + b"\0" * (-len(data) % 4)


def and_mask(rows, size):
    """1 bit per pixel, set where the image is transparent; rows bottom-up."""
    out = b""
    for row in reversed(rows):
        bits = bytearray((size + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += row_padded(bytes(bits))
    return out


def bitmap_header(size, bit_count, colours_used):
    # BITMAPINFOHEADER; the height counts the colour bitmap and the mask.
    return struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bit_count, 0, 0, 0, 0, colours_used, 0)


def image_8bit(rows, size):
    colours = palette()
    cache = {}
    pixels = b""
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            if a < 128:
                line.append(0)  # black; the mask makes it transparent
                continue
            key = (r, g, b)
            if key not in cache:
                cache[key] = nearest(key, colours)
            line.append(cache[key])
        pixels += row_padded(bytes(line))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    return bitmap_header(size, 8, 256) + table + pixels + and_mask(rows, size)


def image_32bit(rows, size):
    pixels = b""
    for row in reversed(rows):
        pixels += b"".join(struct.pack("<BBBB", b, g, r, a) for r, g, b, a in row)
    return bitmap_header(size, 32, 0) + pixels + and_mask(rows, size)


def icon_file():
    images = []  # (size, bit count, data)
    for size in SIZES:
        rows = render(size)
        images.append((size, 8, image_8bit(rows, size)))
        images.append((size, 32, image_32bit(rows, size)))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        # Colour count 0: 256 colours or more.
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file())


if __name__ == "__main__":
    main()
