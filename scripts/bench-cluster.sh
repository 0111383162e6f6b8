#!/usr/bin/env bash
# The figures of a render farm, measured on this machine (docs/cluster.md):
# the render of a part against its frames (whose line through two sizes of
# part gives the start-up of a task and the time a frame), the join, and
# the passes each task makes over the whole source (its frames counted, its
# identity digested), on a 20 s 1080p30 H.264 clip rendered to H.264 and a
# 1080p raw-video clip of about 1 GB; then the wall time of a 2-hour 1080p
# render over 1 to 64 machines, from those figures.  Each figure is the
# median of RUNS.  SECONDS_LONG, RUNS, SHARE_MBPS (the shared folder's read
# rate, in MB/s, that all tasks' passes over the source divide) and
# SCHED_START (the scheduler's delay before a job starts: 0.8 s for the
# array and again for the join on the cluster of scripts/ci/cluster.sh)
# change what it runs and assumes.
set -euo pipefail
export BC_LINE_LENGTH=0
cd "$(dirname "$0")/.."
build=${1:-build}
velkaro=$PWD/$build/bin/velkaro
seconds=${SECONDS_LONG:-20}
runs=${RUNS:-3}
share=${SHARE_MBPS:-1000}
sched=${SCHED_START:-0.8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i sine=frequency=440 \
  -t "$seconds" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest clip.mkv
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v 300 -c:v rawvideo -pix_fmt yuv420p big.nut
frames=$((seconds * 30))

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
timed() {  # median seconds of RUNS runs of "$@"
  local t0 t1 all=()
  for _ in $(seq "$runs"); do
    sync
    t0=$(now); "$@" >/dev/null; t1=$(now)
    all+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${all[@]}" | median
}
r() { "$velkaro" render "$@" --quiet --overwrite; }

whole=$(timed r clip.mkv -o whole.mp4)
part4=$(timed r clip.mkv -o part.mp4 --chunk 1/4)
part40=$(timed r clip.mkv -o part.mp4 --chunk 1/40)
for k in 1 2 3 4; do r clip.mkv -o p$k.mp4 --chunk $k/4; done
join=$(timed "$velkaro" join p1.mp4 p2.mp4 p3.mp4 p4.mp4 -o joined.mp4 --streams-from clip.mkv --quiet --overwrite)
plain1=$(timed r big.nut -o one.mkv --frames 1 --vcodec ffv1)
chunk1=$(timed r big.nut -o one.mkv --chunk 1/300 --vcodec ffv1)
big_mb=$(( $(stat -c %s big.nut) / 1000000 ))
clip_mb=$(echo "scale=1; $(stat -c %s clip.mkv) / 1000000" | bc)

# Per frame and per task, from the two sizes of part.
per_frame=$(echo "($part4 - $part40) / ($frames / 4 - $frames / 40)" | bc -l)
startup=$(echo "$part40 - $per_frame * ($frames / 40)" | bc -l)
join_frame=$(echo "$join / $frames" | bc -l)
passes=$(echo "($chunk1 - $plain1) / $big_mb" | bc -l)   # s a MB of source, both passes
echo "1080p30 H.264 to H.264, $(nproc) cores, median of $runs:"
printf '  whole render, %d frames     %7.2f s\n' "$frames" "$whole"
printf '  part 1/4 (%d frames)        %7.2f s\n' $((frames / 4)) "$part4"
printf '  part 1/40 (%d frames)        %7.2f s\n' $((frames / 40)) "$part40"
printf '  a frame of a part           %7.4f s\n' "$per_frame"
printf '  start-up of a task          %7.2f s (%s MB source)\n' "$startup" "$clip_mb"
printf '  join of 4 parts             %7.2f s (%.5f s a frame)\n' "$join" "$join_frame"
printf '  passes over the source      %7.2f s for %d MB (--chunk 1/300 against --frames 1: %.2f s against %.2f s)\n' \
  "$(echo "$chunk1 - $plain1" | bc)" "$big_mb" "$chunk1" "$plain1"

# A 2-hour 1080p30 source (216000 frames, about 7200 MB at 8 Mbit/s) over M
# machines, one task each, all starting at once: every task reads the whole
# source once for its identity (at this machine's rate, or at its share of
# the shared folder's, whichever is slower; a second pass, for a source
# whose container gives neither its frame count nor its duration, comes
# from the page cache), renders its frames, and then one join copies them
# all.
echo
echo "2-hour 1080p30 source, 7200 MB, shared folder read at $share MB/s, $sched s for the scheduler to start a job:"
echo "| machines | wall time | speed-up | passes over the source | parts | join |"
echo "|---|---|---|---|---|---|"
one=
for m in 1 2 4 8 16 32 64; do
  read -r wall pass part jn <<<"$(echo "f=216000; mb=7200; m=$m
    local=$passes*mb; shared=m*mb/$share; pass=local; if (shared > pass) pass=shared
    part=$sched + $startup + $per_frame*f/m; jn=$sched + $join_frame*f
    print pass+part+jn, \" \", pass, \" \", part, \" \", jn" | bc -l)"
  [ -n "$one" ] || one=$wall
  printf '| %d | %s | %.1f | %s | %s | %s |\n' "$m" "$(date -u -d @"$(printf '%.0f' "$wall")" +%H:%M:%S)" \
    "$(echo "$one / $wall" | bc -l)" "$(printf '%.0f s' "$pass")" "$(printf '%.0f s' "$part")" "$(printf '%.0f s' "$jn")"
done
