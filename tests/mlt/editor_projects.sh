#!/usr/bin/env bash
# Projects as Kdenlive 22.12 and Shotcut 22.12 write them, with the filter
# keyed on the radius (clock-time keys, as both write them), rendered as
# each editor renders (Kdenlive through kdenlive_render, which runs melt;
# Shotcut through melt), against velkaro render at the value MLT's keys
# give each frame.  Called by melt_test.sh with its work folder.
set -euo pipefail
work=$1
fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}
frames() {
  ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}'
}
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 -pix_fmt yuv422p -c:v ffv1 "$work/clip.mkv"
src=$work/clip.mkv

profile='<profile description="320x240 25fps" width="320" height="240" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="4" display_aspect_den="3" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>'

# --- Kdenlive: the effect on a clip cut from 0.16 s (frame 4) to 0.44 s,
# the filter's in and out the clip's, and a <consumer> as Kdenlive's render
# script holds it.
kkeys="00:00:00.000=300;00:00:00.280=1800"
cat >"$work/project.kdenlive" <<XML
<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="$work">
 $profile
 <chain id="chain0" out="00:00:00.440">
  <property name="length">12</property>
  <property name="eof">pause</property>
  <property name="resource">$src</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="kdenlive:id">2</property>
  <property name="kdenlive:clip_type">0</property>
 </chain>
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="xml_retain">1</property>
  <entry producer="chain0" in="00:00:00.000" out="00:00:00.440"/>
 </playlist>
 <playlist id="playlist0">
  <property name="kdenlive:track_name">V1</property>
  <entry producer="chain0" in="00:00:00.160" out="00:00:00.440">
   <property name="kdenlive:id">2</property>
   <filter id="filter0" in="00:00:00.160" out="00:00:00.440">
    <property name="mlt_service">velkaro</property>
    <property name="kdenlive_id">velkaro</property>
    <property name="radius">$kkeys</property>
    <property name="speed">250</property>
    <property name="kdenlive:collapsed">0</property>
   </filter>
  </entry>
 </playlist>
 <tractor id="maintractor" in="00:00:00.000" out="00:00:00.280">
  <property name="kdenlive:projectTractor">1</property>
  <track producer="playlist0"/>
 </tractor>
 <consumer mlt_service="avformat" target="$work/kdenlive.nut" vcodec="ffv1" an="1" pix_fmt="yuv422p"/>
</mlt>
XML
rm -f "$work/kdenlive.nut"
if command -v kdenlive_render >/dev/null; then
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work timeout 60 kdenlive_render "$(command -v melt)" \
    "$work/project.kdenlive" "$work/kdenlive.nut" >"$work/kdenlive.log" 2>&1 || fail "kdenlive_render: $(tail -3 "$work/kdenlive.log")"
else
  melt -silent "$work/project.kdenlive" >"$work/kdenlive.log" 2>&1 || fail "melt on the Kdenlive project"
fi
got=$(frames "$work/kdenlive.nut")
[ -n "$got" ] || fail "Kdenlive project: no frames"
exp=$(
  mapfile -t values < <("$MLT_ANIM_VALUES" "$kkeys" 8 25)
  for k in $(seq 0 7); do
    rm -f "$work/w.nut"
    "$VELKARO_CLI" render "$src" --from $((4 + k)) --frames 1 --start -4 --radius "${values[$k]}" --speed 250 \
      -o "$work/w.nut" --vcodec ffv1 >/dev/null 2>&1
    frames "$work/w.nut"
  done
)
[ "$got" = "$exp" ] || fail "Kdenlive project: frames differ from the command's with the same keys"

# --- Shotcut: the filter on the clip's chain, its in the clip's in (frame
# 4), smooth keys; a background track of black below it, as Shotcut makes.
skeys="00:00:00.000~=300;00:00:00.120~=2400;00:00:00.280~=900"
cat >"$work/shotcut.mlt" <<XML
<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  $profile
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="black" in="00:00:00.000" out="00:00:00.280">
    <property name="length">00:00:00.320</property>
    <property name="eof">pause</property>
    <property name="resource">0</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="mlt_image_format">rgba</property>
    <property name="set.test_audio">0</property>
  </producer>
  <playlist id="background">
    <entry producer="black" in="00:00:00.000" out="00:00:00.280"/>
  </playlist>
  <chain id="chain0" out="00:00:00.440">
    <property name="length">00:00:00.480</property>
    <property name="eof">pause</property>
    <property name="resource">$src</property>
    <property name="mlt_service">avformat-novalidate</property>
    <property name="seekable">1</property>
    <property name="shotcut:caption">clip.mkv</property>
    <filter id="filter0" in="00:00:00.160" out="00:00:00.440">
      <property name="mlt_service">velkaro</property>
      <property name="shotcut:filter">velkaro</property>
      <property name="radius">$skeys</property>
      <property name="speed">250</property>
    </filter>
  </chain>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="chain0" in="00:00:00.160" out="00:00:00.440"/>
  </playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="00:00:00.000" out="00:00:00.280">
    <property name="shotcut">1</property>
    <track producer="background"/>
    <track producer="playlist0"/>
    <transition id="transition0">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">mix</property>
      <property name="always_active">1</property>
      <property name="sum">1</property>
    </transition>
    <transition id="transition1">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="version">0.1</property>
      <property name="mlt_service">frei0r.cairoblend</property>
      <property name="threads">0</property>
      <property name="disable">1</property>
    </transition>
  </tractor>
</mlt>
XML
rm -f "$work/shotcut.nut"
melt -silent "$work/shotcut.mlt" -consumer "avformat:$work/shotcut.nut" vcodec=ffv1 an=1 pix_fmt=yuv422p \
  >"$work/shotcut.log" 2>&1 || fail "melt on the Shotcut project"
got=$(frames "$work/shotcut.nut")
[ -n "$got" ] || fail "Shotcut project: no frames"
exp=$(
  mapfile -t values < <("$MLT_ANIM_VALUES" "$skeys" 8 25)
  for k in $(seq 0 7); do
    v=${values[$k]}
    [ "$v" -gt 3000 ] && v=3000
    [ "$v" -lt 1 ] && v=1
    rm -f "$work/w.nut"
    "$VELKARO_CLI" render "$src" --from $((4 + k)) --frames 1 --start -4 --radius "$v" --speed 250 \
      -o "$work/w.nut" --vcodec ffv1 >/dev/null 2>&1
    frames "$work/w.nut"
  done
)
[ "$got" = "$exp" ] || fail "Shotcut project: frames differ from the command's with the same keys"
[ "$fails" = 0 ]
