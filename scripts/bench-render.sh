#!/usr/bin/env bash
# The command's speed and memory against FFmpeg's own tools on the same
# clips (the page's in the browser: scripts/bench-web.sh).  Not a test:
# prints each figure and its ratio.  Every pair of
# commands runs in turn, A B A B, and the medians are compared, so a change
# in the machine's load hits both sides alike.
#
#   scripts/bench-render.sh [BUILD_DIR]             (default: build)
#   SIZES="1280x720 1920x1080" CLIP_SECONDS=5 RUNS=5 scripts/bench-render.sh
#
# Figures, for each size in SIZES (default 1920x1080):
#   raw      .yc48 -> .yc48 against cp of the same bytes
#   decode   mp4 -> y4m against ffmpeg -i IN -f yuv4mpegpipe OUT
#   keyed    the same render with keys on every track bar and two check boxes
#            against it with fixed settings: each frame's values are worked
#            out and put on the plug-in, and cost nothing to see
#   gst      the GStreamer element: mp4 (H.264) -> element -> y4m through
#            gst-launch-1.0 against velkaro render mp4 -> y4m (skipped where
#            the element or GStreamer's tools are not there)
#   gst-base the same pipeline with identity in the element's place: what
#            GStreamer's decoding and writing alone cost against the command
#   gst-long, gst-base-long  the same two on a clip of GST_SECONDS (default
#            20), where GStreamer's start-up (about 0.1 s more than the
#            command's) weighs less
#   mlt      the MLT filter: melt rendering the clip with velkaro to mp4
#            (libx264 crf CRF) against the same render with MLT's own
#            brightness filter at level 0.99 (it touches every pixel; at 1 it
#            does nothing); mlt-ffv1 the same into FFV1, where the encoder
#            weighs less; mlt-4t both with MLT's four threads
#            (real_time=-4, as the editors render); mlt-x264 x264 alone on
#            the two renders' own frames, what the encoder's share of the
#            H.264 pairs is.  Skipped where melt or the module
#            (build/lib/mlt-repository) is not there
#   encode   mp4 -> mp4 against ffmpeg encoding velkaro's own frames from a
#            lossless intermediate (y4m) with the same encoder and settings:
#            the encoder's floor for this content
#   graph    the same render against the FFmpeg filtergraph a user would
#            write instead (split, crop, overlay on a blue background)
#   two      the same on two cores (taskset -c 0,1)
#   memory   peak resident memory of the encode against FFmpeg's
#   seek     a late 30-frame range against ffmpeg -ss T -i IN -frames:v 30, on
#            a clip of SEEK_SECONDS (default 60) with x264's own key frame
#            interval, so that both seek to a key frame and decode on from it
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
velkaro="$build/bin/velkaro"
[ -x "$velkaro" ] || { echo "no $velkaro: build first" >&2; exit 1; }
sizes=${SIZES:-1920x1080}
secs=${CLIP_SECONDS:-5}
runs=${RUNS:-5}
crf=${CRF:-23}
seek_secs=${SEEK_SECONDS:-60}
gst_secs=${GST_SECONDS:-20}
fps=30

gst_dir="$(cd "$build" && pwd)/lib/gstreamer-1.0"
mlt_repo="$(cd "$build" && pwd)/lib/mlt-repository"
have_mlt=0
if [ -e "$mlt_repo/libmltvelkaro.so" ] && command -v melt >/dev/null &&
  MLT_REPOSITORY="$mlt_repo" melt -query filters 2>/dev/null | grep -q -- '- velkaro$'; then
  have_mlt=1
else
  echo "mlt: skipped (no MLT module in $build, or no melt)"
fi
have_gst=0
if [ -e "$gst_dir/libgstvelkaro.so" ] && command -v gst-launch-1.0 >/dev/null &&
  GST_PLUGIN_PATH="$gst_dir" gst-inspect-1.0 velkaro >/dev/null 2>&1 && gst-inspect-1.0 avdec_h264 >/dev/null 2>&1; then
  have_gst=1
else
  echo "gst: skipped (no GStreamer element in $build, or no gst-launch-1.0 / avdec_h264)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() {  # wall time of one run of the command, its output dropped
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

# pair NAME TARGET -- A... -- B...: runs A and B in turn, prints the medians
# and A/B.
pair() {
  local name=$1 target=$2
  shift 2
  [ "$1" = "--" ] && shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local ta=() tb=()
  # Each run starts with the page cache written back, so that neither pays
  # for the other's gigabytes of dirty pages.
  for _ in $(seq "$runs"); do
    sync
    ta+=("$(elapsed "${a[@]}")")
    sync
    tb+=("$(elapsed "${b[@]}")")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '  %-13s %8.3f s against %8.3f s   ratio %5.2f x   (target %s)\n' "$name" "$ma" "$mb" \
    "$(echo "$ma / $mb" | bc -l)" "$target"
}

emulation_graph() {  # the orbit of the default settings, as a filtergraph
  local w=$1 h=$2 g i
  g="color=c=blue:s=${w}x${h}:r=${fps}[bg];[0:v]split=4[s0][s1][s2][s3];"
  g+="[s0]crop=iw/2:ih/2:0:0[q0];[s1]crop=iw/2:ih/2:iw/2:0[q1];"
  g+="[s2]crop=iw/2:ih/2:iw/2:ih/2[q2];[s3]crop=iw/2:ih/2:0:ih/2[q3];"
  local prev=bg
  for i in 0 1 2 3; do
    local x="trunc(W/2-cos((n+45+90*$i)*PI/180)*(W/4)*sqrt(2)+0.01)-W/4"
    local y="trunc(H/2-sin((n+45+90*$i)*PI/180)*(H/4)*sqrt(2)+0.01)-H/4"
    local out="o$i"
    [ "$i" = 3 ] && out="v"
    g+="[$prev][q$i]overlay=x='$x':y='$y':eval=frame:shortest=1[$out];"
    prev=$out
  done
  echo "${g%;}"
}

echo "velkaro render against FFmpeg: ${secs} s clips at ${fps} fps, libx264 crf ${crf}, medians of ${runs} runs"
echo "machine: $(nproc) cores"
for size in $sizes; do
  w=${size%x*}
  h=${size#*x}
  frames=$((secs * fps))
  clip="$work/clip-$size.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$fps" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$secs" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$clip"
  echo "== $size, $frames frames"

  raw="$work/in-$size.yc48"
  "$velkaro" render "$clip" -o "$raw" --quiet --overwrite --frames 30
  pair raw "<= 2.0" -- "$velkaro" render "$raw" --size "$size" -o "$work/out.yc48" --quiet --overwrite \
    -- cp "$raw" "$work/copy.yc48"
  rm -f "$raw" "$work/out.yc48" "$work/copy.yc48"

  pair decode "<= 1.5" -- "$velkaro" render "$clip" -o "$work/v.y4m" --quiet --overwrite \
    -- ffmpeg -v error -y -i "$clip" -f yuv4mpegpipe "$work/f.y4m"

  pair keyed "<= 1.02" -- "$velkaro" render "$clip" -o "$work/v.y4m" --quiet --overwrite \
    --speed "0=100;$((frames - 1))=300" --radius "0=400;$((frames / 2))~=2500;$((frames - 1))~=900" \
    --cut "0=100;$((frames - 1))=60" --bg "0=1;$((frames / 2))=6" --ccw="0=0;$((frames / 2))=1" --ring="0=1;40=0" \
    -- "$velkaro" render "$clip" -o "$work/v.y4m" --quiet --overwrite --speed 200 --radius 1500 --cut 80 --bg 1
  rm -f "$work/v.y4m" "$work/f.y4m"

  if [ "$have_gst" = 1 ]; then
    gst_pairs() {  # SUFFIX CLIP
      pair "gst$1" "<= 1.15" -- env GST_PLUGIN_PATH="$gst_dir" gst-launch-1.0 -q filesrc location="$2" ! qtdemux ! \
        h264parse ! avdec_h264 ! queue ! velkaro ! queue ! y4menc ! filesink location="$work/g.y4m" \
        -- "$velkaro" render "$2" -o "$work/v.y4m" --quiet --overwrite
      # GStreamer's floor: the same pipeline with identity in the element's place.
      pair "gst-base$1" "none" -- gst-launch-1.0 -q filesrc location="$2" ! qtdemux ! \
        h264parse ! avdec_h264 ! queue ! identity ! queue ! y4menc ! filesink location="$work/g.y4m" \
        -- "$velkaro" render "$2" -o "$work/v.y4m" --quiet --overwrite
      rm -f "$work/g.y4m" "$work/v.y4m"
    }
    gst_pairs "" "$clip"
    gst_clip="$work/gst-$size.mp4"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$fps" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
      -t "$gst_secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$gst_clip"
    gst_pairs -long "$gst_clip"
    rm -f "$gst_clip"
  fi

  if [ "$have_mlt" = 1 ]; then
    mlt_pair() {  # NAME CONSUMER_ARGS...
      local name=$1
      shift
      pair "$name" "<= 1.15" -- env MLT_REPOSITORY="$mlt_repo" melt -silent "$clip" -attach velkaro \
        -consumer "avformat:$work/m.$ext" "$@" \
        -- env MLT_REPOSITORY="$mlt_repo" melt -silent "$clip" -attach brightness level=0.99 \
        -consumer "avformat:$work/b.$ext" "$@"
      rm -f "$work/m.$ext" "$work/b.$ext"
    }
    ext=mp4 mlt_pair mlt vcodec=libx264 crf="$crf"
    ext=nut mlt_pair mlt-ffv1 vcodec=ffv1
    ext=mp4 mlt_pair mlt-4t vcodec=libx264 crf="$crf" real_time=-4
    # What x264 alone costs on each render's own frames (kept losslessly):
    # the filter's picture (quadrants moving over a solid background) is
    # dearer to encode than the brightness filter's, whatever the filter
    # itself costs.  The H.264 pairs above carry this ratio in them.
    env MLT_REPOSITORY="$mlt_repo" melt -silent "$clip" -attach velkaro -consumer "avformat:$work/m.nut" vcodec=ffv1 >/dev/null 2>&1
    env MLT_REPOSITORY="$mlt_repo" melt -silent "$clip" -attach brightness level=0.99 \
      -consumer "avformat:$work/b.nut" vcodec=ffv1 >/dev/null 2>&1
    pair mlt-x264 "none" -- ffmpeg -v error -y -i "$work/m.nut" -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$work/m.mp4" \
      -- ffmpeg -v error -y -i "$work/b.nut" -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$work/b.mp4"
    rm -f "$work/m.nut" "$work/b.nut" "$work/m.mp4" "$work/b.mp4"
  fi

  # The encoder's floor: FFmpeg encoding velkaro's own frames, losslessly kept.
  "$velkaro" render "$clip" -o "$work/filtered.y4m" --quiet --overwrite
  pair encode "<= 1.05" -- "$velkaro" render "$clip" -o "$work/v.mp4" --crf "$crf" --quiet --overwrite \
    -- ffmpeg -v error -y -i "$work/filtered.y4m" -c:v libx264 -crf "$crf" -pix_fmt yuv420p "$work/f.mp4"

  graph=$(emulation_graph "$w" "$h")
  pair graph "< 1" -- "$velkaro" render "$clip" -o "$work/v.mp4" --crf "$crf" --quiet --overwrite \
    -- ffmpeg -v error -y -i "$clip" -filter_complex "$graph" -map '[v]' -map 0:a -c:v libx264 -crf "$crf" \
    -pix_fmt yuv420p -c:a copy "$work/g.mp4"
  pair two "< 1" -- taskset -c 0,1 "$velkaro" render "$clip" -o "$work/v.mp4" --crf "$crf" --quiet --overwrite \
    -- taskset -c 0,1 ffmpeg -v error -y -i "$clip" -filter_complex "$graph" -map '[v]' -map 0:a -c:v libx264 \
    -crf "$crf" -pix_fmt yuv420p -c:a copy "$work/g.mp4"

  mv_kib=$(peak_kib "$velkaro" render "$clip" -o "$work/v.mp4" --crf "$crf" --quiet --overwrite)
  # The same encode by FFmpeg: the clip decoded and encoded with the same
  # settings, its audio copied.
  mf_kib=$(peak_kib ffmpeg -v error -y -i "$clip" -map 0:v -map 0:a -c:v libx264 -crf "$crf" -pix_fmt yuv420p \
    -c:a copy "$work/f.mp4")
  frame_kib=$((w * h * 6 / 1024))
  bound_kib=$((mf_kib + 6 * frame_kib + 32 * 1024))
  printf '  %-8s %8d KiB against ffmpeg %d KiB; bound ffmpeg + 6 frames + 32 MiB = %d KiB (%s)\n' memory \
    "$mv_kib" "$mf_kib" "$bound_kib" "$([ "$mv_kib" -le "$bound_kib" ] && echo within || echo OVER)"

  # A late range: 30 frames from 100 frames before the end of a long clip
  # (a quick preset only to make it).
  long="$work/long-$size.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$fps" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$seek_secs" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$long"
  from=$((seek_secs * fps - 100))
  t=$(echo "$from / $fps" | bc -l)
  pair seek "<= 1.5" -- "$velkaro" render "$long" -o "$work/s.mp4" --from "$from" --frames 30 --crf "$crf" \
    --quiet --overwrite \
    -- ffmpeg -v error -y -ss "$t" -i "$long" -frames:v 30 -c:v libx264 -crf "$crf" -pix_fmt yuv420p -c:a copy \
    "$work/s2.mp4"
  rm -f "$work"/*.y4m "$work"/*.mp4
done
