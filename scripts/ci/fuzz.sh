#!/usr/bin/env bash
# Fuzzes, with libFuzzer under address and undefined-behaviour sanitizers,
# for a bounded time each (VELKARO_FUZZ_SECONDS, default 60), every target
# that fuzz/CMakeLists.txt registers, from its seeds (fuzz/corpus, and for
# the loaders the seeds of real sizes the build makes): the two side files'
# parsers (mask BMP, radius sequence), the plug-in's whole loaders followed
# by frames composed with what they loaded, the command's --size and
# raw-frame reading, and its command-line parser.  Any crash, leak or
# sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${VELKARO_FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_SANITIZE=address,undefined -DVELKARO_FUZZ=ON \
  -DVELKARO_TESTS=OFF -DVELKARO_BENCHMARKS=OFF
cmake --build "$build" --target fuzz_all
# One line a target: its name, -max_len, seed folders (;-separated), options.
mapfile -t targets <"$build/fuzz/targets.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  local target=$1 max_len=$2 seeds
  IFS=';' read -r -a seeds <<<"$3"
  shift 3
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus (first); the seeds are only read.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" "$work/$target" "${seeds[@]}" "$@" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$target-" -print_final_stats=1 2>"$work/$target.log" || {
      tail -n 60 "$work/$target.log"
      for a in "$work/$target"-crash-* "$work/$target"-leak-* "$work/$target"-timeout-* "$work/$target"-oom-*; do
        [ -e "$a" ] && { echo "fuzz: failing input $a:"; od -A d -t x1 "$a" | head -n 20; }
      done
      echo "fuzz: $target failed"
      exit 1
    }
  echo "fuzz: $target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" || echo done)"
}

# The targets run side by side, each for its own time; each one's report is
# printed once it ends.
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, side by side"
pids=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  ( run $t >"$work/${t%% *}.out" 2>&1 ) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$work/${targets[$i]%% *}.out"
done
[ "$failed" -eq 0 ] || { echo "fuzz: a target failed"; exit 1; }
echo "fuzz: no crash, leak or sanitizer report"
