#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/labels as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_labels_art.py tests/titles/labels.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/labels.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402


def background(w, h):
    """Dusk over the sea: a sky from violet to orange, a low sun, the sea with its glitter,
    a headland with a lighthouse on the left."""
    px = []
    horizon = h * 0.58
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5, y + 0.5
            if cy < horizon:
                c = mix((52, 40, 96), (246, 150, 90), cy / horizon)
                sun = 18.0 - math.hypot(cx - w * 0.68, cy - horizon + 6)
                c = mix(c, (255, 236, 180), coverage(sun))
            else:
                t = (cy - horizon) / (h - horizon)
                c = mix((70, 70, 120), (24, 30, 64), t)
                glint = math.sin(cx * 0.9 + cy * 2.1) * math.sin(cy * 0.7)
                if abs(cx - w * 0.68) < 22 - t * 10 and glint > 0.55:
                    c = mix(c, (255, 214, 160), 0.6)
            land = h * 0.50 + (cx / (w * 0.34)) ** 2 * 40
            c = mix(c, (30, 26, 40), coverage(cy - land) if cx < w * 0.34 else 0)
            tower = min(3.5 + (h * 0.52 - cy) * 0.04 - abs(cx - w * 0.14), cy - h * 0.30)
            c = mix(c, (236, 232, 220), coverage(tower) if cy < h * 0.52 else 0)
            lamp = 5.0 - math.hypot(cx - w * 0.14, cy - h * 0.29)
            c = mix(c, (255, 246, 170), coverage(lamp))
            px.append(c + (255,))
    return px


# Segments of a seven-segment digit in a cell of 16 x 24: a, b, c, d, e, f, g.
SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg",
    "5": "acdfg", "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def segment_distance(s, x, y):
    """How far (x, y) lies inside segment s (a bar 3 pixels thick with pointed ends)."""
    left, right, top, mid, bottom = 3.0, 13.0, 3.0, 12.0, 21.0
    if s in "adg":
        yy = {"a": top, "g": mid, "d": bottom}[s]
        return 1.5 - abs(y - yy) - max(0.0, left + 1.5 - x, x - right + 1.5) - 0.0
    xx = right if s in "bc" else left
    y0, y1 = (top, mid) if s in "bf" else (mid, bottom)
    return 1.5 - abs(x - xx) - max(0.0, y0 + 1.5 - y, y - y1 + 1.5)


def digits():
    """A picture font of 6 x 2 cells of 16 x 24: "0" ... "9", then a colon. Lit segments
    glow amber over a transparent ground."""
    w, h = 96, 48
    px = []
    for y in range(h):
        for x in range(w):
            col, row = x // 16, y // 24
            k = row * 6 + col
            cx, cy = x % 16 + 0.5, y % 24 + 0.5
            a = 0.0
            if k < 10:
                for s in SEGMENTS[str(k)]:
                    a = max(a, coverage(segment_distance(s, cx, cy)))
            elif k == 10:
                for dy in (8.0, 16.0):
                    a = max(a, coverage(2.0 - math.hypot(cx - 8.0, cy - dy)))
            colour = mix((255, 170, 40), (255, 240, 200), a)
            px.append(colour + (int(round(a * 255)),))
    return px


def main(out):
    os.makedirs(out, exist_ok=True)
    png(f"{out}/bg.png", 320, 240, background(320, 240))
    png(f"{out}/digits.png", 96, 48, digits())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "labels.art"))
