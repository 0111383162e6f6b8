#!/usr/bin/env bash
# The MLT filter `velkaro` as melt runs it, against velkaro render of the
# same frames, compared frame by frame on their decoded pixels (FFV1, so
# both sides are lossless).  melt exits 0 and leaves frames unfiltered when
# a filter's module is missing, so no case trusts an exit status alone.
#
#   melt_test.sh PART   (renders numbers keys refusals projects descriptions)
#
# From CTest: VELKARO_CLI, MLT_REPOSITORY (a folder of MLT's modules and
# ours), VELKARO_MLT_DESCRIBED (the descriptions made at build time),
# MLT_ANIM_VALUES (MLT's own values of a key string at each frame),
# MLT_MENDED_MASK (one MLT process whose mask is mended part way).
set -euo pipefail
part=${1:?part}
: "${VELKARO_CLI:?}" "${MLT_REPOSITORY:?}" "${VELKARO_MLT_DESCRIBED:?}" "${MLT_ANIM_VALUES:?}" "${MLT_MENDED_MASK:?}"
export MLT_REPOSITORY
export MLT_REPOSITORY_DENY=libmltqt:libmltglaxnimate:libmltmovit:libmltopencv:libmltdecklink:libmltjackrack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The clips: 12 frames of a moving test picture, 25 frames a second.
clip() {  # NAME PIX_FMT [SIZE]
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${3:-320x240}:rate=25" -frames:v 12 -pix_fmt "$2" -c:v ffv1 "$work/$1.mkv"
}
# One line a video frame: the MD5 of its decoded pixels.
frames() {
  ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'
}
# melt ARGS... -> OUT (FFV1 in .nut), its log kept in OUT.log.
melt_to() {
  local out=$1
  shift
  rm -f "$out"
  melt -silent "$@" -consumer "avformat:$out" vcodec=ffv1 an=1 "${consumer[@]}" >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; fail "melt $*"; }
}
render() {  # OUT ARGS...
  local out=$1
  shift
  rm -f "$out"
  "$VELKARO_CLI" render "$@" -o "$out" --vcodec ffv1 >/dev/null 2>"$out.log" ||
    { cat "$out.log" >&2; fail "velkaro render $*"; }
}
same() {  # WHAT A B: the same frames, and some of them
  local a b
  a=$(frames "$2")
  b=$(frames "$3")
  if [ -z "$a" ]; then fail "$1: no frames in $2"; return; fi
  [ "$a" = "$b" ] || fail "$1: $2 and $3 differ: $(diff <(echo "$a") <(echo "$b") | head -4 | tr '\n' ' ')"
}
differ() {  # WHAT A B: the filter did something
  [ "$(frames "$2")" != "$(frames "$3")" ] || fail "$1: $2 equals $3: the filter did nothing"
}
consumer=(pix_fmt=yuv422p)

case "$part" in
renders)
  # 4:2:2 is kept end to end: melt's frames equal the command's, with MLT's
  # threads calling the filter four at a time and out of order.
  clip s422 yuv422p
  cat >"$work/fixed.mlt" <<XML
<mlt><producer id="src"><property name="resource">$work/s422.mkv</property>
<filter mlt_service="velkaro"><property name="radius">600</property><property name="speed">350</property>
<property name="ccw">1</property><property name="bg">6</property></filter></producer></mlt>
XML
  consumer=(pix_fmt=yuv422p real_time=-4)
  melt_to "$work/m.nut" "$work/fixed.mlt"
  render "$work/r.nut" "$work/s422.mkv" --radius 600 --speed 350 --ccw --bg 6
  same "fixed 4:2:2, four threads" "$work/m.nut" "$work/r.nut"
  consumer=(pix_fmt=yuv422p)
  melt_to "$work/p.nut" "$work/s422.mkv"
  differ "fixed 4:2:2" "$work/m.nut" "$work/p.nut"

  # Three filters on one copy of the plug-in, MLT's four threads taking
  # turns at it: as the command three times over.
  consumer=(pix_fmt=yuv422p real_time=-4)
  VELKARO_PLUGIN_COPIES=1 melt_to "$work/m3.nut" "$work/s422.mkv" -attach velkaro radius=600 \
    -attach velkaro speed=300 -attach velkaro ccw=1 cut=80
  render "$work/r1.nut" "$work/s422.mkv" --radius 600
  render "$work/r2.nut" "$work/r1.nut" --speed 300
  render "$work/r3.nut" "$work/r2.nut" --ccw --cut 80
  same "three filters, one copy" "$work/m3.nut" "$work/r3.nut"
  consumer=(pix_fmt=yuv422p)

  # 10-bit 4:2:2: MLT 7.12 hands the filter 8-bit 4:2:2 of its own making
  # (its 16-bit planar pictures of such clips carry no chroma), so the
  # reference is the command on melt's own 4:2:2 render with no filter.
  clip s10 yuv422p10le
  consumer=(pix_fmt=yuv422p)
  melt_to "$work/p10.nut" "$work/s10.mkv"
  melt_to "$work/m10.nut" "$work/s10.mkv" -attach velkaro radius=1500 circle=1
  render "$work/r10.nut" "$work/p10.nut" --radius 1500 --circle
  same "10-bit 4:2:2 as MLT hands it" "$work/m10.nut" "$work/r10.nut"

  # 4:2:0: MLT's producer takes the chroma through 4:2:2 on its own, so
  # the reference is the command on the frames MLT hands the filter: melt's
  # own 4:2:2 render of the clip with no filter.
  clip s420 yuv420p
  consumer=(pix_fmt=yuv422p)
  melt_to "$work/p420.nut" "$work/s420.mkv"
  melt_to "$work/m420.nut" "$work/s420.mkv" -attach velkaro speed=250 blend=1
  render "$work/r420.nut" "$work/p420.nut" --speed 250 --blend
  same "4:2:0 as MLT hands it" "$work/m420.nut" "$work/r420.nut"

  # RGB and RGBA: on the editor's own scale, kept RGB end to end.  RGBA's
  # alpha goes through the plug-in as the picture does (control/alpha.h):
  # its colours are the command's, its alpha the command's render of the
  # alpha plane as luma 16 + 15 * alpha on a black background, read back
  # with what no quadrant covers opaque.
  clip rgb rgb24
  consumer=(pix_fmt=bgr0 mlt_image_format=rgb)
  melt_to "$work/mrgb.nut" "$work/rgb.mkv" -attach velkaro speed=300 bg=2
  render "$work/rrgb.nut" "$work/rgb.mkv" --speed 300 --bg 2 --pix-fmt bgr0
  same "RGB" "$work/mrgb.nut" "$work/rrgb.nut"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 \
    -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*3+Y*5+N*7,256)',format=rgba" -c:v ffv1 "$work/rgba.mkv"
  consumer=(pix_fmt=bgra mlt_image_format=rgba)
  for blend in 0 1; do
    melt_to "$work/mrgba.nut" "$work/rgba.mkv" -attach velkaro speed=300 bg=2 blend=$blend
    flags=(--speed 300)
    [ "$blend" = 1 ] && flags+=(--blend)
    render "$work/rrgba.nut" "$work/rgba.mkv" "${flags[@]}" --bg 2 --pix-fmt bgr0
    ffmpeg -v error -y -i "$work/mrgba.nut" -pix_fmt bgr0 -c:v ffv1 "$work/mrgba-rgb.nut"
    same "RGBA's colours, blend=$blend" "$work/mrgba-rgb.nut" "$work/rrgba.nut"
    alpha_of() { ffmpeg -v error -i "$1" -vf alphaextract -f rawvideo -pix_fmt gray -; }
    alpha_of "$work/rgba.mkv" | python3 -c '
import sys
a = sys.stdin.buffer.read()
sys.stdout.buffer.write(b"".join((16 + 15 * v).to_bytes(2, "little") + bytes(4) for v in a))' >"$work/alpha.yc48"
    "$VELKARO_CLI" render "$work/alpha.yc48" --size 320x240 "${flags[@]}" --bg 0 -o "$work/ralpha.yc48" \
      --overwrite >/dev/null 2>"$work/ralpha.log" || { cat "$work/ralpha.log" >&2; fail "velkaro render of the alpha plane"; }
    want=$(python3 -c '
import sys, hashlib
b = open(sys.argv[1], "rb").read()
out = bytes(255 if y < 16 else min(255, (y - 16) // 15)
            for y in (int.from_bytes(b[i:i + 2], "little", signed=True) for i in range(0, len(b), 6)))
print(hashlib.md5(out).hexdigest(), len(out))' "$work/ralpha.yc48")
    got=$(alpha_of "$work/mrgba.nut" | python3 -c '
import sys, hashlib
b = sys.stdin.buffer.read()
print(hashlib.md5(b).hexdigest(), len(b))')
    [ "$want" = "$got" ] || fail "RGBA's alpha, blend=$blend: melt gives $got, the command on the alpha plane $want"
    src=$(alpha_of "$work/rgba.mkv" | md5sum | cut -d' ' -f1)
    [ "${got%% *}" != "$src" ] || fail "RGBA's alpha, blend=$blend: unchanged by the filter"
  done

  # Frames past the filter's limit pass unchanged, with one warning.
  clip wide yuv422p 4100x16
  consumer=(pix_fmt=yuv422p)
  melt_to "$work/pw.nut" "$work/wide.mkv"
  melt_to "$work/mw.nut" "$work/wide.mkv" -attach velkaro
  same "frames past the limit" "$work/mw.nut" "$work/pw.nut"
  n=$(grep -c "pass unfiltered: the filter works on frames up to 4096x2048" "$work/mw.nut.log" || true)
  [ "$n" = 1 ] || fail "frames past the limit: $n warnings, not one"
  ;;

numbers)
  clip s422 yuv422p
  src=$work/s422.mkv
  # A cut on melt's command line: 0 at the cut's first frame.
  melt_to "$work/m.nut" "$src" in=4 out=9 -attach velkaro speed=500
  render "$work/r.nut" "$src" --from 4 --frames 6 --start -4 --speed 500
  same "cut in=4" "$work/m.nut" "$work/r.nut"
  # ... and with start=.
  melt_to "$work/m.nut" "$src" in=4 out=9 -attach velkaro speed=500 start=100
  render "$work/r.nut" "$src" --from 4 --frames 6 --start 96 --speed 500
  same "cut in=4, start=100" "$work/m.nut" "$work/r.nut"
  # numbering=source: the source's own numbers.
  melt_to "$work/m.nut" "$src" in=4 out=9 -attach velkaro speed=500 numbering=source
  render "$work/r.nut" "$src" --from 4 --frames 6 --speed 500
  same "cut in=4, numbering=source" "$work/m.nut" "$work/r.nut"
  # A filter of an <entry> with no in and out of its own: the producer's
  # absolute positions.
  cat >"$work/entry.mlt" <<XML
<mlt><producer id="src"><property name="resource">$src</property></producer>
<playlist id="pl"><entry producer="src" in="4" out="9"><filter mlt_service="velkaro"><property name="speed">500</property></filter></entry></playlist></mlt>
XML
  melt_to "$work/m.nut" "$work/entry.mlt"
  render "$work/r.nut" "$src" --from 4 --frames 6 --speed 500
  same "entry filter without in and out" "$work/m.nut" "$work/r.nut"
  # A filter on a whole track: the timeline's positions (3 blank frames,
  # then source frames 4 to 9 at positions 3 to 8).
  cat >"$work/track.mlt" <<XML
<mlt><producer id="src"><property name="resource">$src</property></producer>
<playlist id="pl"><entry producer="src" in="4" out="9"/></playlist>
<tractor id="t"><track producer="pl"/><filter mlt_service="velkaro" track="0"><property name="speed">500</property></filter></tractor></mlt>
XML
  melt_to "$work/m.nut" "$work/track.mlt" in=2
  render "$work/r.nut" "$src" --from 6 --frames 4 --start -4 --speed 500
  # The tractor from its position 2: source frames 6 to 9, numbered 2 to 5.
  same "track filter" "$work/m.nut" "$work/r.nut"
  # A speed-changed clip (timewarp at twice the speed): the filter counts
  # the clip's own frames, each showing every second source frame.
  melt_to "$work/m.nut" "timewarp:2.0:$src" -attach velkaro speed=500
  ffmpeg -v error -y -i "$src" -vf "select=not(mod(n\,2)),setpts=N/(25*TB)" -r 25 -c:v ffv1 "$work/even.mkv"
  render "$work/r.nut" "$work/even.mkv" --speed 500
  same "timewarp 2.0" "$work/m.nut" "$work/r.nut"
  ;;

keys)
  clip s422 yuv422p
  src=$work/s422.mkv
  # Keys on a cut clip count from its first frame: frame k of the cut
  # (source frame 4+k, number k) against the command at the value MLT's
  # keys give frame k.  Linear, held and smooth keys.
  for keys in "0=300;7=1800" "0=300;3|=2400;6=900" "0~=1;2~=3000;4~=3000;7~=1"; do
    melt_to "$work/m.nut" "$src" in=4 out=11 -attach velkaro "radius=$keys"
    mapfile -t values < <("$MLT_ANIM_VALUES" "$keys" 8 25)
    : >"$work/want"
    for k in $(seq 0 7); do
      v=${values[$k]}
      [ "$v" -gt 3000 ] && v=3000
      [ "$v" -lt 1 ] && v=1
      render "$work/r$k.nut" "$src" --from $((4 + k)) --frames 1 --start -4 --radius "$v"
      frames "$work/r$k.nut" >>"$work/want"
    done
    got=$(frames "$work/m.nut")
    [ "$got" = "$(cat "$work/want")" ] || fail "keys $keys on a cut: frames differ from the command at ${values[*]}"
  done
  # A check box switches at its key, whatever its operator says.
  melt_to "$work/m.nut" "$src" -attach velkaro "ccw=0=0;5=1" speed=400
  render "$work/a.nut" "$src" --frames 5 --speed 400
  render "$work/b.nut" "$src" --from 5 --speed 400 --ccw
  [ "$(frames "$work/m.nut")" = "$(frames "$work/a.nut"; frames "$work/b.nut")" ] ||
    fail "ccw keyed 0=0;5=1: does not switch at frame 5"
  ;;

refusals)
  clip s422 yuv422p
  src=$work/s422.mkv
  melt_to "$work/p.nut" "$src"
  # A mask that is no BMP: refused with the plug-in's words and ours, the
  # frames passed on unchanged, said once.
  printf 'not a picture' >"$work/mask.bmp"
  melt_to "$work/m.nut" "$src" -attach velkaro "mask=$work/mask.bmp"
  same "refused mask" "$work/m.nut" "$work/p.nut"
  grep -q "did not load the mask" "$work/m.nut.log" || fail "refused mask: not said: $(cat "$work/m.nut.log")"
  n=$(grep -c "frames pass unfiltered" "$work/m.nut.log" || true)
  [ "$n" = 1 ] || fail "refused mask: said $n times, not once"
  # A mask the filter takes: as the command's.
  "$VELKARO_CLI" render --frames 1 -o "$work/card.png" >/dev/null 2>&1 || true
  ffmpeg -v error -y -f lavfi -i "color=white:size=320x240,drawbox=x=100:y=60:w=120:h=120:color=black:t=fill" \
    -frames:v 1 -pix_fmt bgr24 "$work/good.bmp"
  melt_to "$work/m.nut" "$src" -attach velkaro "mask=$work/good.bmp" speed=300
  render "$work/r.nut" "$src" --mask "$work/good.bmp" --speed 300
  same "mask" "$work/m.nut" "$work/r.nut"
  # A refused mask mended on disk in the middle of one process: the frames
  # before pass unfiltered, those after are masked as the command masks them.
  printf 'not a picture' >"$work/mended.bmp"
  cp "$work/good.bmp" "$work/good2.bmp"
  "$MLT_MENDED_MASK" "$src" "$work/mended.bmp" "$work/good2.bmp" 5 "$work/mended.raw" >"$work/mended.log" 2>&1 ||
    { cat "$work/mended.log" >&2; fail "mended mask: the run"; }
  ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 25 -i "$work/mended.raw" -pix_fmt yuv422p \
    -c:v ffv1 "$work/mended.nut"
  melt_to "$work/mm.nut" "$src" -attach velkaro "mask=$work/good.bmp"
  got=$(frames "$work/mended.nut")
  want=$( (frames "$work/p.nut" | head -5; frames "$work/mm.nut" | tail -n +6) )
  [ "$(echo "$got" | wc -l)" = 12 ] || fail "mended mask: $(echo "$got" | wc -l) frames, not 12"
  [ "$got" = "$want" ] || fail "mended mask: not unfiltered then masked: $(diff <(echo "$want") <(echo "$got") | head -4 | tr '\n' ' ')"
  grep -q "did not load the mask" "$work/mended.log" || fail "mended mask: the refusal not said"
  differ "mended mask: the mask" "$work/mm.nut" "$work/p.nut"
  # A key outside a setting's range is refused; frames pass.
  melt_to "$work/m.nut" "$src" -attach velkaro "radius=0=100;5=9000"
  same "radius key 9000" "$work/m.nut" "$work/p.nut"
  grep -q "radius" "$work/m.nut.log" || fail "radius key 9000: not said"
  # No plug-in file: said, frames passed.
  VELKARO_PLUGIN=$work/none.so melt_to "$work/m.nut" "$src" -attach velkaro
  same "no plug-in" "$work/m.nut" "$work/p.nut"
  grep -q "none.so" "$work/m.nut.log" || fail "no plug-in: not said"
  ;;

projects)
  bash "$(dirname "$0")/editor_projects.sh" "$work"
  ;;

descriptions)
  python3 "$(dirname "$0")/check_descriptions.py" "$VELKARO_MLT_DESCRIBED"
  ;;

*)
  echo "unknown part $part" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "mlt $part: ok"
