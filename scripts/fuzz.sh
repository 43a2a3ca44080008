#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs each of them for the given number of seconds (default 60), side by side.
# Fails on any crash, leak, timeout or sanitizer report; the input that caused it is kept in
# build-fuzz/artifacts/. The seed corpora in fuzz/corpus/ are left as they are: the runs work on
# build-fuzz/corpus/, which grows from one run to the next.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: sprite highscore replay (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(sprite highscore)
  [ -f src/replay/format.cpp ] && targets+=(replay)
fi

cxx=$(command -v clang++ || true)
cc=$(command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DDOWNFIRE_FUZZ=ON -DDOWNFIRE_TESTS=OFF -DDOWNFIRE_BENCH=OFF -DDOWNFIRE_SDL=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

# The targets run in scratch directories of their own: every path given to them is absolute.
out=$(pwd)/build-fuzz
mkdir -p "$out/artifacts" "$out/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  cp -n fuzz/corpus/"$t"/* "$out/corpus/$t/" 2>/dev/null || true
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
    "$out/corpus/$t" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$out/logs/$t.log"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: " "$log"; then
    echo "fuzz: $t FAILED (exit status $status); the log ends:"
    tail -n 40 "$log"
    failed=1
  else
    echo "fuzz: $t: ${runs:-?} executions in ${seconds} s (${time:-?} a second), corpus $(ls "$out/corpus/$t" | wc -l) inputs, no crash, leak or sanitizer report"
  fi
done
exit $failed
