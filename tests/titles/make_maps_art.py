#!/usr/bin/env python3
"""Draws the pictures of the title tests/titles/maps as PNG files (RGBA), from shapes only.

    python3 tests/titles/make_maps_art.py tests/titles/maps.art

An island seen from above with a lighthouse on its cape, a town and a beach: map_n.png as the
map shows normally, map_h.png lit up (the map image draws it inside the hovered place only),
and pin.png, the marker put on the chosen place. The PNGs are committed; the title test
turns them into Zarn files (see tests/titles/maps.zars).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import coverage, mix, png  # noqa: E402

W, H = 320, 240


def island(x, y):
    """Signed distance (roughly, in pixels) inside the island's coast."""
    cx, cy = 170.0, 130.0
    a = math.atan2(y - cy, x - cx)
    r = 110 + 14 * math.sin(3 * a) + 8 * math.cos(5 * a + 1.0)
    return (r - math.hypot((x - cx) * 1.0, (y - cy) * 1.35)) * 0.8


def scene(lit):
    px = []
    for y in range(H):
        for x in range(W):
            cx, cy = x + 0.5, y + 0.5
            sea = mix((30, 70, 130), (20, 50, 100), cy / H)
            wave = 0.5 + 0.5 * math.sin(cx * 0.21 + math.sin(cy * 0.13) * 2.0)
            sea = mix(sea, (60, 110, 170), wave * 0.25)
            d = island(cx, cy)
            land = mix((90, 140, 70), (60, 110, 50), cy / H)
            sand = (220, 200, 150)
            c = mix(sea, sand, coverage(d))
            c = mix(c, land, coverage(d - 8))
            # The town: little roofs on a grid.
            if 60 <= cx <= 170 and 105 <= cy <= 190 and d > 10:
                gx, gy = (cx - 60) % 16, (cy - 105) % 14
                if 3 <= gx <= 12 and 3 <= gy <= 10:
                    c = (170, 80, 60) if (int((cx - 60) // 16) + int((cy - 105) // 14)) % 2 else (150, 150, 160)
            # The lighthouse on the cape: a white tower with a red band.
            t = math.hypot(cx - 245, cy - 82)
            c = mix(c, (245, 245, 240), coverage(7 - t))
            c = mix(c, (200, 40, 40), coverage(3 - t))
            if lit:
                c = tuple(min(255, int(v * 1.25 + 40)) for v in c)
                c = mix(c, (255, 220, 120), 0.25)
            else:
                c = tuple(int(v * 0.8) for v in c)
            px.append(c + (255,))
    return px


def pin(w, h):
    px = []
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5 - w / 2, y + 0.5
            head = 6.5 - math.hypot(cx, cy - 7)
            tip = min(4 - abs(cx) * (1 + (cy - 7) / 10), h - cy) if cy > 7 else -1
            a = coverage(max(head, tip))
            c = mix((240, 60, 50), (255, 255, 255), coverage(2.2 - math.hypot(cx + 2, cy - 5)))
            px.append(c + (int(round(a * 255)),))
    return px


def main(out):
    png(f"{out}/map_n.png", W, H, scene(False))
    png(f"{out}/map_h.png", W, H, scene(True))
    png(f"{out}/pin.png", 16, 24, pin(16, 24))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
