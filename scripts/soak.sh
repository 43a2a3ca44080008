#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The soak run: whole games headless, one after another, for the given number of frames (default
# one million), with random keys (fire and the arrows held down in runs, Esc in play only near the
# end), under AddressSanitizer and UndefinedBehaviorSanitizer. Every frame is checked: no pool
# uses slot 0 (outside its slots), no write leaves the draw page, nothing is allocated after
# loading.
# Builds the soak driver in build-asan/ (the sanitizer build of scripts/test.sh), or in
# $SOAK_BUILD_DIR.
#   scripts/soak.sh [FRAMES] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-1000000}
seed=${2:-1}
build=${SOAK_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Asan -DDOWNFIRE_BENCH=OFF >/dev/null
cmake --build "$build" --target downfire_soak
start=$(date +%s)
"$build/tests/reliability/downfire_soak" --frames "$frames" --seed "$seed" --quiet
echo "soak: $(( $(date +%s) - start )) s"
