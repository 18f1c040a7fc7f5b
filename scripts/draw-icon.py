#!/usr/bin/env python3
"""Draws the program's icon: a play mark over a download tray on a rounded square.

    scripts/draw-icon.py [XPM [ICO]]

writes src/app/vanteo_icon.xpm (48 pixels, the window icon on Linux) and src/app/vanteo.ico (the
Windows program's icon: 16 to 48 pixels for lists and title bars, 64 and 256 for Explorer's large
views and high-DPI screens; 256 as PNG, as Windows Vista and later read it, the rest as 32-bit
bitmaps with alpha). Run again after a change; both results are committed.
"""
import struct
import sys
import zlib

# The drawing on a grid of 48 units, y downwards.
GRID = 48
CORNER, RADIUS = 9.5, 9  # the corners' circles: centres this far in from the sides
RED, DARK, WHITE = (0xF0, 0x46, 0x3C), (0xD6, 0x34, 0x2C), (0xFF, 0xFF, 0xFF)
ICON_SIZES = [256, 64, 48, 40, 32, 24, 20, 16]
PNG_SIZES = {256}
SAMPLES = 4  # per pixel and axis, for the edges' coverage


def inside_rounded_square(x, y):
    lo, hi = CORNER, GRID - CORNER
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def colour(x, y):
    """The colour at a point of the grid, or None outside the icon."""
    if not inside_rounded_square(x, y):
        return None
    # Play mark: a triangle pointing right, its tip at (35, 20.5).
    if 12 <= x <= 35 and abs(y - 20.5) <= 11.5 * (35 - x) / 23:
        return WHITE
    # Download tray under it.
    if 36 <= y <= 39 and 10 <= x <= 38:
        return WHITE
    if 31 <= y <= 39 and (10 <= x <= 13 or 35 <= x <= 38):
        return WHITE
    # A darker lower half gives the square some depth.
    return RED if y < GRID / 2 else DARK


def render(size):
    """Rows of (r, g, b, a) pixels, each the average of its samples."""
    rows = []
    step = GRID / size
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = n = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour((px + (sx + 0.5) / SAMPLES) * step, (py + (sy + 0.5) / SAMPLES) * step)
                    if c:
                        r, g, b, n = r + c[0], g + c[1], b + c[2], n + 1
            if n:
                row.append((round(r / n), round(g / n), round(b / n), round(255 * n / SAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(rows):
    """A 32-bit BGRA bitmap, bottom-up, of twice the height (the picture, then its AND mask)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico():
    images = [png(render(s)) if s in PNG_SIZES else dib(render(s)) for s in ICON_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(ICON_SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def xpm():
    """The 48-pixel icon with a colour per pixel centre: XPM knows no partial transparency."""
    names = {None: ".", RED: "r", DARK: "d", WHITE: "w"}
    rows = ["".join(names[colour(x + 0.5, y + 0.5)] for x in range(GRID)) for y in range(GRID)]
    out = ["/* XPM */", "static const char* const vanteo_icon_xpm[] = {",
           f'"{GRID} {GRID} 4 1",', '". c None",', '"r c #F0463C",', '"d c #D6342C",', '"w c #FFFFFF",']
    out += [f'"{row}",' for row in rows[:-1]] + [f'"{rows[-1]}"', "};"]
    return "\n".join(out) + "\n"


def main():
    xpm_path = sys.argv[1] if len(sys.argv) > 1 else "src/app/vanteo_icon.xpm"
    ico_path = sys.argv[2] if len(sys.argv) > 2 else "src/app/vanteo.ico"
    with open(xpm_path, "w") as f:
        f.write(xpm())
    with open(ico_path, "wb") as f:
        f.write(ico())


if __name__ == "__main__":
    main()
