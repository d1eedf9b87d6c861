#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/effects as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_effects_art.py tests/titles/effects.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/effects.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402

W, H = 200, 150


def night():
    px = []
    for y in range(H):
        for x in range(W):
            c = mix((8, 12, 40), (40, 48, 96), y / (H - 1))
            moon = 12.0 - math.hypot(x + 0.5 - 150, y + 0.5 - 30)
            c = mix(c, (240, 236, 200), coverage(moon))
            ridge = 82 + 10 * math.sin(x / W * math.pi * 2.0)
            c = mix(c, (20, 30, 24), coverage(y - ridge))
            px.append(c + (255,))
    return px


def flake(n):
    px = []
    for y in range(n):
        for x in range(n):
            d = n / 2 - math.hypot(x + 0.5 - n / 2, y + 0.5 - n / 2)
            px.append((255, 255, 255, int(round(coverage(d) * 255))))
    return px


def pond(w, h):
    px = []
    for y in range(h):
        for x in range(w):
            c = mix((20, 40, 90), (10, 20, 50), y / (h - 1))
            # The moon's reflection: a pale column broken into bands.
            if abs(x + 0.5 - 150) < 9 - y * 0.12 and y % 4 < 3:
                c = mix(c, (220, 220, 190), 0.8)
            # Light streaks on the water.
            if (y % 7 == 2) and (x // 13) % 3 == 0:
                c = mix(c, (90, 120, 180), 0.7)
            px.append(c + (255,))
    return px


def main(out):
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "night.png"), W, H, night())
    png(os.path.join(out, "flake.png"), 5, 5, flake(5))
    png(os.path.join(out, "pond.png"), W, 40, pond(W, 40))


if __name__ == "__main__":
    main(sys.argv[1])
