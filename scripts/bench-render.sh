#!/usr/bin/env bash
# Times `velkaro render` against FFmpeg's own transcode of the same clip with
# the same encoder and settings (libx264, its default preset, crf 23, 4:2:0,
# audio copied).  Not a test: prints the figures and the ratio.
#
#   scripts/bench-render.sh [BUILD_DIR]     (default: build)
#   SIZE=1920x1080 CLIP_SECONDS=10 RUNS=3 scripts/bench-render.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
velkaro="$build/bin/velkaro"
[ -x "$velkaro" ] || { echo "no $velkaro: build first" >&2; exit 1; }
size=${SIZE:-1280x720}
secs=${CLIP_SECONDS:-10}
runs=${RUNS:-3}
crf=${CRF:-23}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/clip.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$secs" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip"

best() {  # best wall time of $runs runs of the command
  local best_t=""
  for _ in $(seq "$runs"); do
    local t0 t1 t
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best_t" ] || [ "$(echo "$t < $best_t" | bc -l)" -eq 1 ]; then best_t=$t; fi
  done
  printf '%.3f' "$best_t"
}

t_ffmpeg=$(best ffmpeg -v error -y -i "$clip" -map 0:v -map 0:a -c:v libx264 -crf "$crf" -pix_fmt yuv420p \
  -c:a copy "$work/ffmpeg.mp4")
t_velkaro=$(best "$velkaro" render "$clip" -o "$work/velkaro.mp4" --crf "$crf" --quiet --overwrite)
frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
ratio=$(echo "$t_velkaro / $t_ffmpeg" | bc -l)
echo "clip: ${size}, ${frames} frames at 30 fps, H.264 + AAC; encoder libx264 crf $crf, best of $runs runs"
printf 'ffmpeg transcode: %ss (%.1f fps)\n' "$t_ffmpeg" "$(echo "$frames / $t_ffmpeg" | bc -l)"
printf 'velkaro render:   %ss (%.1f fps)\n' "$t_velkaro" "$(echo "$frames / $t_velkaro" | bc -l)"
printf 'ratio: %.2f x (target at most 1.2 x)\n' "$ratio"
