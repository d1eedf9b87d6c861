#!/usr/bin/env bash
# Writes the README's picture of the demo (docs/images/demo.png): the optimised player runs
# the demo headless, played by tests/demo/input.txt, and keeps the frame of its first scene.
# It saves into a folder of its own, so pages read in an earlier game (kept in build/save.dat)
# do not change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
make build >/dev/null
saves=$(mktemp -d)
trap 'rm -rf "$saves"' EXIT
build/kestdemo --headless --frames 330 --input tests/demo/input.txt --screenshot docs/images/demo.png --save-dir "$saves"
echo "docs/images/demo.png written; look at it before committing"
