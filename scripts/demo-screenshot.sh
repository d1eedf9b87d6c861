#!/usr/bin/env bash
# Writes the README's picture of the demo (docs/images/demo.png): the optimised player runs
# the demo headless, played by tests/demo/input.txt, and keeps the frame of its first scene.
set -euo pipefail
cd "$(dirname "$0")/.."
make build >/dev/null
build/kestdemo --headless --frames 330 --input tests/demo/input.txt --screenshot docs/images/demo.png
echo "docs/images/demo.png written; look at it before committing"
