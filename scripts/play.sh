#!/usr/bin/env bash
# Builds Downfire and starts it in its run directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
cd build/game
exec ./downfire
