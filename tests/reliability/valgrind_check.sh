#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole program under valgrind's memcheck for a short scripted game (the soak driver, headless:
# the name, play with keys held in runs, the ship's end, the high-score screen, Esc): no invalid
# read or write, no use of uninitialised values, and no leak. The sprite cells that the program
# keeps to its end belong to the emulated PC's heap, which gives them back when the machine goes,
# so nothing at all may be lost. (The soak driver counts C++ allocations with its own operator new;
# under valgrind, valgrind's own takes its place.)
#   valgrind_check.sh SOAK_BINARY [FRAMES]
# Exit code 77 (skipped) when valgrind is not installed.
set -euo pipefail
soak=$1
frames=${2:-3000}
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: skipped"
  exit 77
fi
log=$(mktemp /tmp/downfire-valgrind-XXXXXX.log)
trap 'rm -f "$log"' EXIT
status=0
valgrind --tool=memcheck --error-exitcode=42 --soname-synonyms=somalloc=NONE --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --log-file="$log" \
  "$soak" --frames "$frames" --seed 3 --quiet || status=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|in use at exit" "$log" || true
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "valgrind: FAILED (exit status $status)"
  exit 1
fi
echo "valgrind: no memory error, no leak"
