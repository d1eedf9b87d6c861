#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/sliders as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_sliders_art.py tests/titles/sliders.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/sliders.zars). Run this only to change the pictures on purpose.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402


def backdrop(w, h):
    px = []
    for y in range(h):
        for x in range(w):
            c = mix((34, 40, 72), (92, 64, 96), y / (h - 1))
            # a panel behind the controls
            inside = min(x - 40, 280 - x, y - 70, 200 - y)
            c = mix(c, (24, 26, 40), coverage(inside) * 0.8)
            px.append(c + (255,))
    return px


def strip(cells, w, h, draw):
    """Cells of w x h side by side, each drawn by draw(cell, x, y) -> RGBA."""
    px = []
    for y in range(h):
        for c in range(cells):
            for x in range(w):
                px.append(draw(c, x, y))
    return px


def groove(cell, x, y):
    """The track: a groove 8 pixels high; the left half empty, the right half lit."""
    rim = (18, 18, 28) if y in (0, 7) else None
    if rim:
        return rim + (255,)
    if cell == 0:
        return mix((60, 60, 80), (90, 90, 110), y / 7) + (255,)
    return mix((250, 200, 90), (220, 130, 40), y / 7) + (255,)


def knob(cell, x, y):
    """The thumb: a round-ended knob 16 x 20; lighter under the pointer, darker pressed."""
    base = [(200, 205, 220), (245, 245, 255), (150, 155, 175)][cell]
    d = min(x + 0.5, 16 - x - 0.5, y + 0.5, 20 - y - 0.5)
    c = mix(base, (90, 95, 120), 1 - coverage(d - 1.5))
    if 9 <= y <= 10 and 4 <= x <= 11:
        c = mix(c, (60, 60, 80), 0.7)
    return c + (int(round(coverage(d) * 255)),)


def arrow(cell, x, y):
    """The arrows: a box 16 x 16 with a minus (cells 0-2) or a plus (cells 3-5)."""
    state = cell % 3
    base = [(80, 90, 130), (110, 125, 180), (50, 55, 90)][state]
    d = min(x + 0.5, 16 - x - 0.5, y + 0.5, 16 - y - 0.5)
    c = mix((20, 20, 30), base, coverage(d - 1))
    bar = 7 <= y <= 8 and 3 <= x <= 12
    post = cell >= 3 and 7 <= x <= 8 and 3 <= y <= 12
    if bar or post:
        c = (255, 255, 255)
    return c + (int(round(coverage(d) * 255)),)


def bar(cell, x, y):
    """The gauge: 12 pixels high; the left half fills green, the right half shows the loss."""
    if y in (0, 11):
        return (10, 30, 10) + (255,) if cell == 0 else (40, 10, 10) + (255,)
    shade = 1 - abs(y - 5.5) / 6
    if cell == 0:
        c = mix((20, 110, 40), (120, 230, 120), shade)
    else:
        c = mix((120, 20, 20), (250, 90, 80), shade)
    # a faint stripe every 8 pixels, so the tiling shows
    if x % 8 == 0:
        c = mix(c, (0, 0, 0), 0.25)
    return c + (255,)


def main(out):
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "bg.png"), 320, 240, backdrop(320, 240))
    png(os.path.join(out, "track.png"), 320, 8, strip(2, 160, 8, groove))
    png(os.path.join(out, "knob.png"), 48, 20, strip(3, 16, 20, knob))
    png(os.path.join(out, "arrows.png"), 96, 16, strip(6, 16, 16, arrow))
    png(os.path.join(out, "bar.png"), 16, 12, strip(2, 8, 12, bar))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sliders.art")
