#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Downfire and runs every test: the normal build, the web build (WebAssembly, in node and
# in headless Chromium), a Release build, then the AddressSanitizer and UndefinedBehaviorSanitizer
# build; the tests are built by clang too. Warnings are errors in the native builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# The tests and benchmarks on, also in a build directory that scripts/play.sh configured without.
cmake -S . -B build -G Ninja -DDOWNFIRE_TESTS=ON -DDOWNFIRE_BENCH=ON -DDOWNFIRE_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
DOWNFIRE_WERROR=ON scripts/web.sh --build
tests/web/run.sh build
# The build a packager makes (-O3, no assertions): the same tests but the slow ones.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOWNFIRE_WERROR=ON \
  -DDOWNFIRE_BENCH=OFF
cmake --build build-release
ctest --test-dir build-release --output-on-failure -j "$jobs" -LE slow
# The other compiler (clang), at the default build type: the same tests but the slow ones.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDOWNFIRE_WERROR=ON \
  -DDOWNFIRE_BENCH=OFF
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure -j "$jobs" -LE slow
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Asan -DDOWNFIRE_WERROR=ON -DDOWNFIRE_BENCH=OFF
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE slow
# The fuzzers, a minute each (side by side), failing on any crash, leak or sanitizer report.
scripts/fuzz.sh 60
