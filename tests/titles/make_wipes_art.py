#!/usr/bin/env python3
"""Draws the rule picture of the title tests/titles/wipes as a PNG file, from shapes only.

    python3 tests/titles/make_wipes_art.py tests/titles/wipes.art

The scenes of the title are those of tests/titles/flip (see wipes.zars). The PNG is
committed; the title test turns it into a Zarn file with `kesttool zar frompng`. Run this
only to change the picture on purpose.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import png  # noqa: E402


def rule(w, h):
    """Grey levels: a soft diagonal ramp with bright rings around two points, so that a
    rule wipe opens the rings first and then sweeps from the top-left corner."""
    px = []
    for y in range(h):
        for x in range(w):
            g = 1.0 - (x / w + y / h) / 2
            for cx, cy in ((0.3 * w, 0.35 * h), (0.72 * w, 0.6 * h)):
                r = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                g = max(g, 1.0 - abs(r - 18) / 10)
            v = int(round(max(0.0, min(1.0, g)) * 255))
            px.append((v, v, v, 255))
    return px


def main(out):
    png(f"{out}/rule.png", 160, 120, rule(160, 120))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
