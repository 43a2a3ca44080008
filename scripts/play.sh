#!/usr/bin/env bash
# Installs what playing needs, builds only what the game installs (no tests, no
# benchmarks), and starts the game in its run directory build/game/, where it keeps HIGHSCOR.E
# and its screenshots. A build directory made by scripts/test.sh is used as it is configured.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh play
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DDOWNFIRE_TESTS=OFF -DDOWNFIRE_BENCH=OFF >/dev/null
fi
cmake --build build --target downfire_installable
cd build/game
exec ./downfire
