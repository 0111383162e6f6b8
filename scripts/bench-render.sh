#!/usr/bin/env bash
# Times `velkaro render` against FFmpeg's own transcode of the same clip with
# the same encoder and settings (libx264, its default preset, crf 23, 4:2:0,
# audio copied).  Not a test: prints the figures and the ratio.
#
# Then a late range: `velkaro render --from N --frames 30` on a longer clip
# against `ffmpeg -ss T -i IN -frames:v 30` (both seek to the key frame
# before the range and decode on from there).
#
#   scripts/bench-render.sh [BUILD_DIR]     (default: build)
#   SIZE=1920x1080 CLIP_SECONDS=10 RUNS=3 scripts/bench-render.sh
#   SEEK_SIZE=1920x1080 SEEK_SECONDS=60 scripts/bench-render.sh  (the seek's clip; SEEK_SECONDS=0: no seek figure)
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

elapsed() {  # wall time of one run of the command
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" -eq 1 ]; then echo "$2"; else echo "$1"; fi; }

# The two take turns, so that a change in the machine's load hits both.
t_ffmpeg="" t_velkaro=""
for _ in $(seq "$runs"); do
  t=$(elapsed ffmpeg -v error -y -i "$clip" -map 0:v -map 0:a -c:v libx264 -crf "$crf" -pix_fmt yuv420p \
    -c:a copy "$work/ffmpeg.mp4")
  t_ffmpeg=$(min "$t_ffmpeg" "$t")
  t=$(elapsed "$velkaro" render "$clip" -o "$work/velkaro.mp4" --crf "$crf" --quiet --overwrite)
  t_velkaro=$(min "$t_velkaro" "$t")
done
# What x264 alone costs on the filtered picture (the quadrants' edges and the
# background make it work harder than on the clip itself): FFmpeg encoding
# velkaro's own output, losslessly kept, with the same settings.
"$velkaro" render "$clip" -o "$work/filtered.y4m" --quiet --overwrite
t_filtered=""
for _ in $(seq "$runs"); do
  t=$(elapsed ffmpeg -v error -y -i "$work/filtered.y4m" -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$work/filtered.mp4")
  t_filtered=$(min "$t_filtered" "$t")
done
t_filtered=$(printf '%.3f' "$t_filtered")
t_ffmpeg=$(printf '%.3f' "$t_ffmpeg")
t_velkaro=$(printf '%.3f' "$t_velkaro")
frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
ratio=$(echo "$t_velkaro / $t_ffmpeg" | bc -l)
echo "clip: ${size}, ${frames} frames at 30 fps, H.264 + AAC; encoder libx264 crf $crf, best of $runs runs"
printf 'ffmpeg transcode: %ss (%.1f fps)\n' "$t_ffmpeg" "$(echo "$frames / $t_ffmpeg" | bc -l)"
printf 'velkaro render:   %ss (%.1f fps)\n' "$t_velkaro" "$(echo "$frames / $t_velkaro" | bc -l)"
printf 'ratio: %.2f x (target at most 1.2 x)\n' "$ratio"
printf 'for reference, ffmpeg encoding the filtered frames alone (from y4m): %ss, velkaro / that: %.2f x\n' \
  "$t_filtered" "$(echo "$t_velkaro / $t_filtered" | bc -l)"

# --- a late 30-frame range ------------------------------------------------------
seek_size=${SEEK_SIZE:-1920x1080}
seek_secs=${SEEK_SECONDS:-60}
[ "$seek_secs" -gt 0 ] || exit 0
long="$work/long.mp4"
# x264's own key frame interval (250 frames); a quick preset only to make the clip.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=$seek_size:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$seek_secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$long"
long_frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$long")
seek_from=$((long_frames - 100))
seek_time=$(echo "$seek_from / 30" | bc -l)
t_ffmpeg_seek="" t_velkaro_seek=""
for _ in $(seq "$runs"); do
  t=$(elapsed ffmpeg -v error -y -ss "$seek_time" -i "$long" -frames:v 30 -c:v libx264 -crf "$crf" -pix_fmt yuv420p \
    -c:a copy "$work/ffmpeg-seek.mp4")
  t_ffmpeg_seek=$(min "$t_ffmpeg_seek" "$t")
  t=$(elapsed "$velkaro" render "$long" -o "$work/velkaro-seek.mp4" --from "$seek_from" --frames 30 --crf "$crf" \
    --quiet --overwrite)
  t_velkaro_seek=$(min "$t_velkaro_seek" "$t")
done
echo "seek: ${seek_size}, ${long_frames} frames; frames ${seek_from} to $((seek_from + 29)), best of $runs runs"
printf 'ffmpeg -ss %.3f -frames:v 30: %.3fs\n' "$seek_time" "$t_ffmpeg_seek"
printf 'velkaro --from %d --frames 30: %.3fs\n' "$seek_from" "$t_velkaro_seek"
printf 'seek ratio: %.2f x (target at most 1.5 x)\n' "$(echo "$t_velkaro_seek / $t_ffmpeg_seek" | bc -l)"
