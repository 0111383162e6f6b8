#!/usr/bin/env bash
# The pictures of Shotcut's filter panel and Kdenlive's effect stack with
# Velkaro's settings in docs/mlt.md (docs/mlt-shotcut.png,
# docs/mlt-kdenlive.png), taken under Xvfb: each editor opens a project with
# the filter on a clip, the clip (and in Shotcut its filter) is clicked, the
# panel is cut out of the screen.  The clicks are placed for the default
# layouts of Shotcut 22.12 and Kdenlive 22.12 on a 1600 x 1000 screen.
#
#   mlt/editor-pictures.sh [BUILD_DIR]     (default: build)
#
# Shotcut reads filter folders only from its own share folder: install the
# package first (or copy build/lib/mlt-7/velkaro/shotcut/ to
# /usr/share/shotcut/qml/filters/velkaro/).  Kdenlive reads the effect from
# the build tree.  Needs xvfb, xdotool, dbus-run-session and ImageMagick's
# import and convert.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
repo="$(cd "$build" && pwd)/lib/mlt-repository"
for tool in Xvfb xdotool import convert shotcut kdenlive dbus-run-session ffmpeg; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[ -e /usr/share/shotcut/qml/filters/velkaro/ui.qml ] ||
  { echo "Shotcut's filter folder for velkaro is not installed (see the top of $0)" >&2; exit 1; }
work=$(mktemp -d)
xvfb=""
app=""
cleanup() {
  if [ -n "$app" ]; then
    pkill -9 -P "$app" 2>/dev/null || true  # dbus-run-session's children
    kill -9 "$app" 2>/dev/null || true
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 -pix_fmt yuv422p -c:v ffv1 "$work/clip.mkv"
cat >"$work/project.mlt" <<XML
<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  <profile description="320x240 25fps" width="320" height="240" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="4" display_aspect_den="3" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
  <playlist id="main_bin"><property name="xml_retain">1</property></playlist>
  <chain id="chain0" out="00:00:00.440">
    <property name="length">00:00:00.480</property>
    <property name="resource">$work/clip.mkv</property>
    <property name="mlt_service">avformat-novalidate</property>
    <filter id="filter0" in="00:00:00.000" out="00:00:00.440">
      <property name="mlt_service">velkaro</property>
      <property name="shotcut:filter">velkaro</property>
      <property name="radius">00:00:00.000~=600;00:00:00.200~=1600;00:00:00.440~=900</property>
      <property name="speed">300</property>
      <property name="blend">1</property>
    </filter>
  </chain>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="chain0" in="00:00:00.000" out="00:00:00.440"/>
  </playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="00:00:00.000" out="00:00:00.440">
    <property name="shotcut">1</property>
    <track producer="playlist0"/>
  </tractor>
</mlt>
XML
mkdir "$work/home"
HOME=$work/home MLT_REPOSITORY=$repo shotcut "$work/project.mlt" >"$work/shotcut.log" 2>&1 &
app=$!
sleep 15
xdotool mousemove 933 454 click 1   # the timeline: zoom to fit
sleep 1
xdotool mousemove 248 545 click 1   # the clip
sleep 2
xdotool mousemove 795 52 click 1    # Filters
sleep 2
xdotool mousemove 107 165 click 1   # Velkaro in the clip's filters
sleep 2
# The dock widened: its edge dragged to the right.
xdotool mousemove 617 250 mousedown 1 sleep 0.3 mousemove 700 250 sleep 0.3 mousemove 900 250 sleep 0.3 mouseup 1
sleep 3
import -window root "$work/screen.png"
convert "$work/screen.png" -crop 805x300+0+88 +repage docs/mlt-shotcut.png
echo "docs/mlt-shotcut.png"
kill -9 "$app"
app=""

# Kdenlive: a ten-second clip, so that it is wide enough to click at the
# timeline's first zoom, with keys on the radius.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -frames:v 250 -pix_fmt yuv422p -c:v ffv1 "$work/long.mkv"
mkdir -p "$work/data/kdenlive/effects" "$work/khome"
chmod 700 "$work/khome"
cp "$build/lib/mlt-7/velkaro/kdenlive/velkaro.xml" "$work/data/kdenlive/effects/"
cat >"$work/project.kdenlive" <<XML
<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="$work">
 <profile description="640x360 25fps" width="640" height="360" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="16" display_aspect_den="9" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
 <chain id="chain0" out="00:00:09.960">
  <property name="length">250</property>
  <property name="eof">pause</property>
  <property name="resource">$work/long.mkv</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="kdenlive:id">2</property>
  <property name="kdenlive:clip_type">0</property>
 </chain>
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="xml_retain">1</property>
  <entry producer="chain0" in="00:00:00.000" out="00:00:09.960"/>
 </playlist>
 <playlist id="playlist0">
  <entry producer="chain0" in="00:00:00.000" out="00:00:09.960">
   <property name="kdenlive:id">2</property>
   <filter id="filter0" in="00:00:00.000" out="00:00:09.960">
    <property name="mlt_service">velkaro</property>
    <property name="kdenlive_id">velkaro</property>
    <property name="radius">00:00:00.000=300;00:00:04.000=1800;00:00:09.960=600</property>
    <property name="speed">250</property>
   </filter>
  </entry>
 </playlist>
 <tractor id="maintractor" in="00:00:00.000" out="00:00:09.960">
  <property name="kdenlive:projectTractor">1</property>
  <track producer="playlist0"/>
 </tractor>
</mlt>
XML
HOME=$work/khome XDG_RUNTIME_DIR=$work/khome XDG_DATA_DIRS=$work/data:/usr/share MLT_REPOSITORY=$repo \
  dbus-run-session kdenlive "$work/project.kdenlive" >"$work/kdenlive.log" 2>&1 &
app=$!
sleep 30
xdotool mousemove 230 570 click 1   # the clip
sleep 2
xdotool mousemove 806 711 click 1   # Effect/Composition Stack
sleep 3
import -window root "$work/screen.png"
convert "$work/screen.png" -crop 392x282+654+418 +repage docs/mlt-kdenlive.png
echo "docs/mlt-kdenlive.png"
