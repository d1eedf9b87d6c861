#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/flip as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_flip_art.py tests/titles/flip

The PNGs are committed; the title test turns them into Zarn files with `kesttool zar frompng`
(see tests/titles/flip/.zars). Run this only to change the pictures on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402


def background(w, h, top, bottom, ground, hills):
    px = []
    for y in range(h):
        for x in range(w):
            c = mix(top, bottom, y / (h - 1))
            ridge = h * 0.62 + hills * math.sin(x / w * math.pi * 3.0)
            c = mix(c, ground, coverage(y - ridge))
            px.append(c + (255,))
    return px


def hero(w, h):
    px = []
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5, y + 0.5
            head = 9.0 - math.hypot(cx - w / 2, cy - 11)
            body = 1.0 - math.hypot((cx - w / 2) / 14.0, (cy - 36) / 13.0)
            body *= 13.0
            a = max(coverage(head), coverage(body))
            colour = (250, 214, 170) if head > body else (60, 90, 200)
            px.append(colour + (int(round(a * 255)),))
    return px


def spark(w, h, size):
    px = []
    for y in range(h):
        for x in range(w):
            dx, dy = abs(x + 0.5 - w / 2), abs(y + 0.5 - h / 2)
            star = size - (dx * dy) ** 0.5 * 2.2 - max(dx, dy) * 0.35
            a = coverage(star)
            px.append((255, 250, 180, int(round(a * 255))))
    return px


def main(out):
    png(f"{out}/bg_a.png", 160, 120, background(160, 120, (90, 150, 230), (200, 230, 250), (70, 150, 60), 6))
    png(f"{out}/bg_b.png", 160, 120, background(160, 120, (60, 30, 90), (250, 140, 70), (40, 30, 50), 10))
    png(f"{out}/hero.png", 40, 50, hero(40, 50))
    for i, size in enumerate((3.0, 6.0, 9.0)):
        png(f"{out}/spark{i}.png", 20, 20, spark(20, 20, size))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
