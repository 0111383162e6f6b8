#!/usr/bin/env bash
# One table of cases through every host of ours, each as its users run it:
# the command (velkaro render), the GStreamer element (gst-launch-1.0 with
# avdec_h264 straight into velkaro, no converter) and the preview (its
# /frame.png, a picture as the command writes one).  Each case must give the
# same frames from every host: the element's raw frames against the
# command's in the source's own layout, the preview's picture against the
# command's picture of the same frame.
#
#   hosts_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: hosts_test.sh BUILD_DIR}" && pwd)
velkaro="$build/bin/velkaro"
export GST_PLUGIN_PATH="$build/lib/gstreamer-1.0"
export GST_REGISTRY="$(mktemp -u)"
work=$(mktemp -d)
preview_pid=
cleanup() {
  [ -n "$preview_pid" ] && kill "$preview_pid" 2>/dev/null || true
  rm -rf "$work" "$GST_REGISTRY"
}
trap cleanup EXIT
for tool in ffmpeg gst-launch-1.0 curl; do
  command -v "$tool" >/dev/null || { echo "hosts: needs $tool"; exit 1; }
done
gst-inspect-1.0 velkaro >/dev/null 2>&1 || { echo "hosts: no velkaro element in $GST_PLUGIN_PATH"; exit 1; }

failures=0
fail() {
  echo "hosts: FAILED: $*"
  failures=$((failures + 1))
}

# The side files: a mask of the clip's size (a light disc, 24-bit BMP) and a
# sequence.
make_mask() {  # W H FILE
  ffmpeg -loglevel error -f lavfi -i "color=black:size=$1x$2,geq=lum='if(lt(hypot(X-W/2,Y-H/2),H/3),255,0)':cb=128:cr=128" \
    -frames:v 1 -pix_fmt bgr24 -y "$3"
}
printf '0,800\n2,2400\n4,400\n' >"$work/seq.csv"


# name | size | ffmpeg's encoding options ("raw": frames tagged BT.709 full
# range, below) | velkaro's settings, as flags
cases=(
  "untagged-sd|640x360|-pix_fmt yuv420p|--radius 1500 --ring"
  "untagged-hd|1280x720|-pix_fmt yuv420p|--speed 250 --circle"
  "bt709-full|640x360|raw|--bg 6 --cut 60"
  "yuv422|640x360|-pix_fmt yuv422p|--blend --radius 2200"
  "ten-bit|640x360|-pix_fmt yuv420p10le|--swing --strong"
  "mask|640x360|-pix_fmt yuv420p|--mask MASK"
  "sequence|640x360|-pix_fmt yuv420p|--seq SEQ"
  "late-start|640x360|-pix_fmt yuv420p|--start 100000 --ccw"
)
frames=6

# The element's properties for the command's flags.
element_props() {
  local out=() a
  set -- "$@"
  while [ $# -gt 0 ]; do
    a=${1#--}
    case "$a" in
      speed|radius|cut|bg|start) out+=("$a=$2"); shift 2 ;;
      mask|seq) out+=("$a=$2"); shift 2 ;;
      *) out+=("$a=true"); shift ;;
    esac
  done
  printf '%s\n' "${out[@]}"
}

# The preview's query for the command's flags.
preview_query() {
  local out="" a
  while [ $# -gt 0 ]; do
    a=${1#--}
    case "$a" in
      speed|radius|cut|bg|start) out+="&$a=$2"; shift 2 ;;
      mask|seq) shift 2 ;;  # given to the preview on its command line
      *) out+="&$a=1"; shift ;;
    esac
  done
  printf '%s' "$out"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name size enc flags <<<"$c"
  w=${size%x*}
  h=${size#*x}
  clip="$work/$name.mp4"
  if [ "$enc" = raw ]; then
    # GStreamer 1.22's avdec_h264 reports a full-range H.264 stream as
    # limited (its caps say bt709), and the element, as every element after
    # it, takes the caps' word; so the full-range case is raw frames that
    # both sides are told the same of: BT.709, full range, chroma centred.
    clip="$work/$name.mkv"
    ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v $frames -pix_fmt yuv420p -f rawvideo \
      -y "$work/$name.yuv"
    ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 -i "$work/$name.yuv" -c:v rawvideo \
      -color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 -chroma_sample_location center -y "$clip"
    decode=(filesrc location="$work/$name.yuv" ! rawvideoparse width="$w" height="$h" format=i420 framerate=30/1
      colorimetry=1:3:5:1)
  else
    # shellcheck disable=SC2086
    ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v $frames -c:v libx264 -preset ultrafast \
      -bf 0 $enc -y "$clip"
    decode=(filesrc location="$clip" ! qtdemux ! h264parse ! avdec_h264)
  fi
  if [[ $flags == *MASK* ]]; then make_mask "$w" "$h" "$work/mask.bmp"; fi
  flags=${flags//MASK/$work/mask.bmp}
  flags=${flags//SEQ/$work/seq.csv}
  # shellcheck disable=SC2206
  flag_words=($flags)

  # The command into raw .nut, which keeps the source's own layout, depth
  # and range, and its frames' bytes as they are stored.
  "$velkaro" render "$clip" -o "$work/$name.nut" --quiet "${flag_words[@]}"
  kept=$(ffprobe -loglevel error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$work/$name.nut")
  ffmpeg -loglevel error -i "$work/$name.nut" -c:v rawvideo -f rawvideo -pix_fmt "$kept" -y "$work/$name.cmd.raw"

  # The element: avdec_h264 straight into it, its frames as they come.
  mapfile -t props < <(element_props "${flag_words[@]}")
  gst-launch-1.0 -q "${decode[@]}" ! velkaro "${props[@]}" ! filesink location="$work/$name.gst.raw" >/dev/null
  if ! cmp -s "$work/$name.cmd.raw" "$work/$name.gst.raw"; then
    fail "$name: the element's frames differ from the command's ($(stat -c %s "$work/$name.gst.raw") and $(stat -c %s "$work/$name.cmd.raw") bytes)"
  fi

  # The preview: frame 3 as a picture, against the command's picture.
  preview_args=()
  for f in mask seq; do
    for ((i = 0; i < ${#flag_words[@]}; i++)); do
      [ "${flag_words[$i]}" = "--$f" ] && preview_args+=("--$f" "${flag_words[$((i + 1))]}")
    done
  done
  "$velkaro" preview "$clip" --no-open "${preview_args[@]}" 2>"$work/preview.err" &
  preview_pid=$!
  address=
  for _ in $(seq 100); do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/preview.err" | head -n 1 || true)
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    fail "$name: the preview did not start: $(cat "$work/preview.err")"
  else
    base=${address%%/?token=*}
    token=${address##*token=}
    curl -sf "$base/frame.png?token=$token&n=3$(preview_query "${flag_words[@]}")" -o "$work/$name.preview.png" ||
      fail "$name: the preview gave no picture"
    "$velkaro" render "$clip" -o "$work/$name.cmd.png" --from 3 --frames 1 --quiet "${flag_words[@]}"
    ffmpeg -loglevel error -i "$work/$name.preview.png" -f rawvideo -pix_fmt rgb24 -y "$work/$name.preview.rgb"
    ffmpeg -loglevel error -i "$work/$name.cmd.png" -f rawvideo -pix_fmt rgb24 -y "$work/$name.cmd.rgb"
    cmp -s "$work/$name.preview.rgb" "$work/$name.cmd.rgb" || fail "$name: the preview's picture differs from the command's"
  fi
  kill "$preview_pid" 2>/dev/null || true
  wait "$preview_pid" 2>/dev/null || true
  preview_pid=
  echo "hosts: $name: the command, the element and the preview agree"
done

if [ "$failures" -gt 0 ]; then
  echo "hosts: $failures failed"
  exit 1
fi
echo "hosts: ${#cases[@]} cases, every host gives the command's frames"
