#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/buttons as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_buttons_art.py tests/titles/buttons.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/buttons.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402


def sky(w, h, top, bottom, ground, hill):
    px = []
    for y in range(h):
        for x in range(w):
            c = mix(top, bottom, y / (h - 1))
            ridge = h * 0.7 + hill * math.cos(x / w * math.pi * 2.0)
            c = mix(c, ground, coverage(y - ridge))
            px.append(c + (255,))
    return px


def rounded(w, h, radius, inside):
    """Signed distance to the border of a rounded rectangle (positive inside)."""
    def d(x, y):
        cx, cy = x + 0.5, y + 0.5
        qx = max(radius - cx, cx - (w - radius), 0.0)
        qy = max(radius - cy, cy - (h - radius), 0.0)
        if qx > 0 and qy > 0:
            return radius - math.hypot(qx, qy)
        return min(cx, w - cx, cy, h - cy) if qx == 0 and qy == 0 else radius - max(qx, qy)
    return d


def button(w, h, top, bottom, rim, mark):
    """A rounded button with a soft edge, a one-pixel rim and a mark in its middle."""
    edge = rounded(w, h, 9.0, True)
    px = []
    for y in range(h):
        for x in range(w):
            d = edge(x, y)
            c = mix(top, bottom, y / (h - 1))
            c = mix(rim, c, coverage(d - 1.5))
            m = mark(x + 0.5 - w / 2, y + 0.5 - h / 2)
            c = mix(c, (255, 255, 255), m)
            px.append(c + (int(round(coverage(d) * 255)),))
    return px


def triangle(x, y):
    """A play mark: a triangle pointing right, about 14 pixels high."""
    return coverage(min(x + 6, 7 - abs(y) * 0.9 - x * 0.5, 7 - abs(y)))


def cross(x, y):
    return coverage(max(2.2 - abs(x - y) * 0.7071, 2.2 - abs(x + y) * 0.7071) if abs(x) < 7 and abs(y) < 7 else -1)


def banner(w, h):
    edge = rounded(w, h, 6.0, True)
    px = []
    for y in range(h):
        for x in range(w):
            d = edge(x, y)
            c = mix((250, 240, 200), (235, 190, 90), y / (h - 1))
            stripe = coverage(2.5 - abs(y + 0.5 - h / 2))
            c = mix(c, (150, 60, 30), stripe * coverage(min(x - 16, w - 16 - x)))
            px.append(c + (int(round(coverage(d) * 255)),))
    return px


def main(out):
    png(f"{out}/title.png", 320, 240, sky(320, 240, (20, 24, 70), (170, 90, 120), (30, 40, 40), 10))
    png(f"{out}/chapter.png", 320, 240, sky(320, 240, (110, 170, 240), (220, 235, 250), (70, 140, 60), 14))
    looks = {
        "n": ((90, 120, 200), (40, 60, 140), (20, 30, 80)),
        "h": ((130, 170, 250), (70, 100, 200), (250, 250, 255)),
        "p": ((30, 50, 120), (70, 100, 190), (250, 250, 255)),
    }
    for look, (top, bottom, rim) in looks.items():
        png(f"{out}/start_{look}.png", 120, 32, button(120, 32, top, bottom, rim, triangle))
        png(f"{out}/quit_{look}.png", 120, 32, button(120, 32, bottom, top, rim, cross))
    png(f"{out}/banner.png", 200, 40, banner(200, 40))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
