#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/menus as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_menus_art.py tests/titles/menus.art

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/menus.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402

WOOD_DARK = (70, 40, 25)
WOOD_LIGHT = (130, 82, 45)
GOLD = (230, 190, 90)
PAPER = (246, 236, 208)


def meadow(w, h):
    """A morning sky over a green hill with a path going up it."""
    px = []
    for y in range(h):
        for x in range(w):
            c = mix((120, 170, 230), (235, 225, 200), y / (h * 0.6))
            ridge = h * 0.62 + 14 * math.cos(x / w * math.pi * 1.6 + 0.4)
            c = mix(c, mix((110, 160, 80), (60, 110, 50), (y - ridge) / (h - ridge + 1)), coverage(y - ridge))
            path = abs(x - (w * 0.5 + (h - y) * 0.35)) - (h - y) * -0.05 - 4
            c = mix(c, (200, 180, 130), coverage(-path) * coverage(y - ridge - 2))
            px.append(c + (255,))
    return px


def wood(u, v):
    """Wood grain along u, darker towards the outer edge v = 0."""
    grain = 0.5 + 0.5 * math.sin(u * 0.9 + math.sin(v * 1.7) * 1.3)
    return mix(WOOD_DARK, WOOD_LIGHT, 0.35 + 0.4 * grain * min(1.0, v / 6.0))


def corner(s):
    """The top-left corner of the frame, s x s: a quarter ring of wood with a gold line on its
    inner side; transparent outside the rounded edge."""
    px = []
    for y in range(s):
        for x in range(s):
            cx, cy = x + 0.5, y + 0.5
            d = s - math.hypot(s - cx, s - cy)  # distance inside the outer edge
            c = wood(cx + cy, d)
            c = mix(c, GOLD, coverage(1.0 - abs(d - (s - 2.5))))
            px.append(c + (int(round(coverage(d) * 255)),))
    return px


def edge(length, s):
    """The top edge of the frame: `length` along, s deep; wood with the gold line inside."""
    px = []
    for y in range(s):
        for x in range(length):
            v = y + 0.5
            c = wood(x + 0.5, v)
            c = mix(c, GOLD, coverage(1.0 - abs(v - (s - 2.5))))
            px.append(c + (255,))
    return px


def turn(pixels, w, h, times):
    """The picture turned a quarter clockwise `times` times; answers (pixels, w, h)."""
    for _ in range(times % 4):
        pixels = [pixels[(h - 1 - x) * w + y] for y in range(w) for x in range(h)]
        w, h = h, w
    return pixels, w, h


def paper(s):
    """Paper behind the items, slightly see-through, with a faint weave."""
    px = []
    for y in range(s):
        for x in range(s):
            t = 0.5 + 0.25 * math.sin(x * 1.3) * math.sin(y * 0.9 + 1.0)
            px.append(mix(PAPER, (228, 214, 180), t) + (232,))
    return px


def arrow(w, h, up, lit):
    """A scroll arrow: a rounded button with a triangle pointing up or down."""
    px = []
    face = (120, 150, 200) if lit else (80, 100, 150)
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5 - w / 2, y + 0.5 - h / 2
            button = min(w / 2 - abs(cx), h / 2 - abs(cy)) - 0.5
            c = mix((40, 50, 80), face, coverage(button - 1))
            ty = -cy if up else cy
            tri = min(ty + 2.5, 2.5 - ty - abs(cx) * 1.2)
            c = mix(c, (250, 250, 255), coverage(tri))
            px.append(c + (int(round(coverage(button) * 255)),))
    return px


def track(w, h, lit):
    px = []
    for y in range(h):
        for x in range(w):
            groove = 1.0 - abs(x + 0.5 - w / 2) / (w / 2)
            c = mix((30, 35, 55), (70, 80, 120) if lit else (50, 58, 90), groove)
            px.append(c + (255,))
    return px


def thumb(w, h):
    px = []
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5 - w / 2, y + 0.5 - h / 2
            d = min(w / 2 - abs(cx), h / 2 - abs(cy))
            c = mix((150, 170, 220), (230, 235, 255), max(0.0, -cy / h + 0.5))
            px.append(c + (int(round(coverage(d - 0.5) * 255)),))
    return px


def check(s, lit):
    """A check mark."""
    px = []
    ink = (255, 220, 80) if lit else (90, 200, 110)
    for y in range(s):
        for x in range(s):
            cx, cy = x + 0.5, y + 0.5
            # two strokes: down-right from (2, 6) to (5, 9), then up-right to (10, 2)
            def seg(ax, ay, bx, by):
                dx, dy = bx - ax, by - ay
                t = max(0.0, min(1.0, ((cx - ax) * dx + (cy - ay) * dy) / (dx * dx + dy * dy)))
                return math.hypot(cx - ax - t * dx, cy - ay - t * dy)
            d = min(seg(2.5, 6.0, 5.0, 9.0), seg(5.0, 9.0, 10.0, 2.5))
            px.append(ink + (int(round(coverage(1.4 - d) * 255)),))
    return px


def strip(parts, w, h):
    """Parts side by side in one picture."""
    px = []
    for y in range(h):
        for p in parts:
            px.extend(p[y * w:(y + 1) * w])
    return px


def main(out):
    png(f"{out}/meadow.png", 320, 240, meadow(320, 240))
    s = 10
    tl = corner(s)
    for name, times in (("tl", 0), ("tr", 1), ("br", 2), ("bl", 3)):
        p, w, h = turn(tl, s, s, times)
        png(f"{out}/f_{name}.png", w, h, p)
    top = edge(6, s)
    for name, times in (("tc", 0), ("cr", 1), ("bc", 2), ("cl", 3)):
        p, w, h = turn(top, 6, s, times)
        png(f"{out}/f_{name}.png", w, h, p)
    png(f"{out}/f_cc.png", 12, 12, paper(12))
    w, h = 10, 12
    parts = [arrow(w, h, True, False), arrow(w, h, True, True), arrow(w, h, False, False), arrow(w, h, False, True),
             track(w, h, False), track(w, h, True), thumb(w, h)]
    png(f"{out}/scroll.png", 7 * w, h, strip(parts, w, h))
    png(f"{out}/check.png", 24, 12, strip([check(12, False), check(12, True)], 12, 12))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "menus.art"))
