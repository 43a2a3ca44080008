#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Downfire in Release and runs every benchmark, each figure beside a baseline measured in
# the same run: one heavy frame of play beside a memset of the bytes the page clear writes, a
# golden replay played headless (plain and checked) in frames per second, the start-up to the
# first frame shown beside spawning /bin/true, and, when the window frontend is built, the
# window's picture conversion beside a copy; then the web page's figures (bench/web_bench.mjs).
# Arguments go to every benchmark executable (for example --benchmark_filter=Heavy).
# DOWNFIRE_BENCH_BUILD names the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${DOWNFIRE_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOWNFIRE_TESTS=OFF \
  -DDOWNFIRE_BENCH=ON >/dev/null
cmake --build "$build"
ran=0
for b in "$build"/bench/downfire_bench "$build"/bench/downfire_bench_sdl; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true "$@"
  ran=1
done
if [ "$ran" = 0 ]; then
  echo "no benchmark was built (is libbenchmark-dev installed?)" >&2
  exit 1
fi
# The web page: its weight, load, pacing (a minute) and replay speed beside the native build's.
echo "== web_bench"
scripts/web.sh --build >/dev/null
DOWNFIRE_GAME_DIR="$PWD/$build/game" node bench/web_bench.mjs
