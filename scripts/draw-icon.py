#!/usr/bin/env python3
"""Draws the program's icon (a play mark over a download tray on a rounded square) as XPM.

Run again after a change; the result is committed: src/app/vanteo_icon.xpm.
"""
import sys

SIZE = 48
RADIUS = 9


def inside_rounded_square(x, y):
    lo, hi = RADIUS, SIZE - 1 - RADIUS
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def pixel(x, y):
    if not inside_rounded_square(x, y):
        return "."
    # Play mark: a triangle pointing right.
    if 12 <= x <= 34:
        half = (x - 12) * 11 / 22
        if abs(y - 20) <= 11 - half:
            return "w"
    # Download tray under it.
    if 36 <= y <= 38 and 10 <= x <= 37:
        return "w"
    if 31 <= y <= 38 and (10 <= x <= 12 or 35 <= x <= 37):
        return "w"
    # A darker lower half gives the square some depth.
    return "r" if y < SIZE / 2 else "d"


def main():
    rows = ["".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE)]
    out = ["/* XPM */", "static const char* const vanteo_icon_xpm[] = {",
           f'"{SIZE} {SIZE} 4 1",', '". c None",', '"r c #F0463C",', '"d c #D6342C",', '"w c #FFFFFF",']
    out += [f'"{row}",' for row in rows[:-1]] + [f'"{rows[-1]}"', "};"]
    path = sys.argv[1] if len(sys.argv) > 1 else "src/app/vanteo_icon.xpm"
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
