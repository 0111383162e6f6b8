#!/usr/bin/env bash
# The speed-up of a render in parts on one machine: a whole render against
# GNU parallel running N parts with N jobs (N = 1, 2, 4) and the join, each
# timed from the first part's start to the joined file, the median of RUNS.
# SIZE, SECONDS_LONG and RUNS change what it runs; BUILD_DIR the command.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
velkaro=$PWD/$build/bin/velkaro
size=${SIZE:-1920x1080}
seconds=${SECONDS_LONG:-20}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$size:rate=30" -f lavfi -i sine=frequency=440 \
  -t "$seconds" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest clip.mkv

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
whole() { "$velkaro" render clip.mkv -o whole.mp4 --quiet --overwrite; }
parts() {
  local n=$1
  rm -f part*.mp4
  parallel -j "$n" "$velkaro" render clip.mkv -o part{}.mp4 --chunk {}/"$n" --quiet ::: $(seq "$n")
  "$velkaro" join part*.mp4 -o joined.mp4 --streams-from clip.mkv --quiet --overwrite
}
declare -A times
for _ in $(seq "$runs"); do
  for what in whole 1 2 4; do
    sync
    t0=$(now)
    if [ "$what" = whole ]; then whole; else parts "$what"; fi
    t1=$(now)
    times[$what]+="$(echo "$t1 - $t0" | bc) "
  done
done
w=$(echo "${times[whole]}" | tr ' ' '\n' | grep . | median)
echo "$size, ${seconds} s at 30 fps, $(nproc) cores, median of $runs:"
printf '  %-22s %6.2f s\n' "whole render" "$w"
for n in 1 2 4; do
  t=$(echo "${times[$n]}" | tr ' ' '\n' | grep . | median)
  printf '  %-22s %6.2f s  speed-up %.2f\n' "$n parts, $n jobs" "$t" "$(echo "$w / $t" | bc -l)"
done
