#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/slide as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_slide_art.py tests/titles/slide.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/slide.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402


def harbour(w, h):
    """A dusk sky over the sea, a quay along the bottom and a post for the lamp."""
    px = []
    for y in range(h):
        for x in range(w):
            c = mix((40, 50, 110), (240, 150, 90), y / (h * 0.55))
            sea = y - h * 0.55
            if sea >= 0:
                c = mix((30, 70, 120), (20, 40, 80), sea / (h * 0.45))
                c = mix(c, (250, 190, 120), 0.35 * coverage(1.5 - abs(sea % 7 - 3.5 - math.sin(x / 9.0))))
            c = mix(c, (90, 80, 70), coverage(y - h * 0.82))
            c = mix(c, (60, 55, 50), coverage(1.5 - abs(x + 0.5 - 140)) * coverage(h * 0.82 - y + 0.5) * coverage(y - 14))
            px.append(c + (255,))
    return px


def boat(w, h):
    """A small sailing boat: hull, mast and a sail; transparent around it."""
    px = []
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5, y + 0.5
            hull_top, hull_bottom = h * 0.7, h - 1.0
            inset = (cy - hull_top) * 0.6
            hull = min(cy - hull_top, hull_bottom - cy, cx - 1 - inset, w - 1 - inset - cx)
            mast = min(1.0 - abs(cx - w * 0.45), cy - 2, hull_top - cy + 1)
            sail_t = (cy - 4) / (hull_top - 6)
            sail = min(cx - w * 0.5 - 1, (w * 0.5 + 1 + sail_t * (w * 0.42)) - cx, cy - 4, hull_top - 2 - cy)
            if hull > -0.5:
                c, a = (150, 70, 40), coverage(hull)
            elif mast > -0.5:
                c, a = (70, 50, 40), coverage(mast)
            else:
                c, a = (245, 240, 225), coverage(sail)
            px.append(c + (int(round(a * 255)),))
    return px


def main(out):
    png(f"{out}/harbour.png", 160, 120, harbour(160, 120))
    png(f"{out}/boat.png", 40, 36, boat(40, 36))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
