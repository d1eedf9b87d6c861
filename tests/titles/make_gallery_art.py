#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/gallery as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_gallery_art.py tests/titles/gallery.art

A gallery wall (wall.png), the ribbon of the cut-in that announces it (ribbon.png), three
picture cards (card1..3.png: the sea, the hill, the lighthouse at night), each lit with a
gold frame while hovered (card1..3_h.png) and flashing when chosen (card1..3_c0..2.png), a
locked card (locked.png) and the gold bar shown under the hovered card (under.png). The
PNGs are committed; the title test turns them into Zarn files (see tests/titles/gallery.zars).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402

CW, CH = 80, 60


def wall():
    px = []
    for y in range(240):
        for x in range(320):
            c = mix((120, 84, 60), (70, 48, 36), y / 240)
            if 56 <= y < 60 or 176 <= y < 180:
                c = mix(c, (200, 160, 90), 0.6)
            grain = 0.5 + 0.5 * math.sin(x * 0.7 + math.sin(y * 0.05) * 3)
            c = mix(c, (0, 0, 0), grain * 0.06)
            px.append(c + (255,))
    return px


def ribbon():
    w, h = 160, 40
    px = []
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5, y + 0.5
            d = min(cx - 2, w - 2 - cx, cy - 2, h - 2 - cy)
            c = (245, 235, 210)
            if 16 <= cy <= 24:
                c = (190, 40, 50)
            px.append(c + (int(round(coverage(d) * 255)),))
    return px


def scene(kind, x, y):
    cx, cy = x + 0.5, y + 0.5
    if kind == 1:  # the sea
        c = mix((150, 200, 240), (40, 90, 160), cy / CH)
        if cy > 30 + 3 * math.sin(cx * 0.3):
            c = mix((30, 80, 150), (20, 50, 110), (cy - 30) / 30)
        return c
    if kind == 2:  # the hill
        c = mix((170, 210, 250), (230, 240, 250), cy / CH)
        if cy > 38 - 14 * math.cos((cx - 40) / 40 * 1.5):
            c = mix((90, 160, 70), (50, 110, 40), cy / CH)
        return c
    # the lighthouse at night
    c = mix((10, 20, 50), (30, 40, 80), cy / CH)
    if 36 <= cx <= 44 and cy >= 18:
        c = (230, 230, 220) if int(cy) // 6 % 2 == 0 else (200, 50, 50)
    if math.hypot(cx - 40, cy - 15) < 4:
        c = (255, 240, 150)
    if cy > 52:
        c = (20, 30, 40)
    return c


def card(kind, lit=False, flash=0.0):
    px = []
    for y in range(CH):
        for x in range(CW):
            c = scene(kind, x, y)
            edge = min(x, y, CW - 1 - x, CH - 1 - y)
            if lit and edge < 3:
                c = (230, 190, 80)
            elif edge < 1:
                c = (40, 30, 20)
            c = mix(c, (255, 255, 255), flash)
            px.append(c + (255,))
    return px


def locked():
    px = []
    for y in range(CH):
        for x in range(CW):
            cx, cy = x + 0.5 - CW / 2, y + 0.5 - CH / 2
            c = (90, 90, 95)
            body = min(9 - abs(cx), 7 - abs(cy - 5))
            shackle = 1.6 - abs(math.hypot(cx, cy - 2) - 6) if cy < 2 else -1
            c = mix(c, (40, 40, 45), coverage(max(body, shackle)))
            if min(x, y, CW - 1 - x, CH - 1 - y) < 1:
                c = (40, 30, 20)
            px.append(c + (255,))
    return px


def main(out):
    png(f"{out}/wall.png", 320, 240, wall())
    png(f"{out}/ribbon.png", 160, 40, ribbon())
    for k in (1, 2, 3):
        png(f"{out}/card{k}.png", CW, CH, card(k))
        png(f"{out}/card{k}_h.png", CW, CH, card(k, True))
        for i, f in enumerate((0.8, 0.4, 0.0)):
            png(f"{out}/card{k}_c{i}.png", CW, CH, card(k, True, f))
    png(f"{out}/locked.png", CW, CH, locked())
    png(f"{out}/under.png", CW, 4, [(230, 190, 80, 255)] * (CW * 4))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
