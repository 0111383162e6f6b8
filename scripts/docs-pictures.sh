#!/usr/bin/env bash
# Remakes the pictures of docs/settings.md (one contact sheet a setting, by
# `velkaro sheet`; frame 0 at sizes that aren't multiples of 4, by `velkaro
# render`), the README's animated preview, docs/preview.gif, and the pages in the
# browser: docs/preview-page.png (`velkaro preview`) and docs/web-page.png
# (the page of web/, served by `velkaro web`), and the editors' panels with
# the MLT filter, docs/mlt-shotcut.png and docs/mlt-kdenlive.png
# (mlt/editor-pictures.sh).
#
#   scripts/docs-pictures.sh [VELKARO]
#
# VELKARO is the command to use (default build/bin/velkaro, built first when
# missing).  Needs the media build (the pictures are .png and .gif) and
# FFmpeg's command-line tool for the side files and the preview's small card.
set -euo pipefail
cd "$(dirname "$0")/.."

velkaro=${1:-build/bin/velkaro}
if [ ! -x "$velkaro" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target velkaro velkaro_plugin
fi
command -v ffmpeg >/dev/null || { echo "docs-pictures: needs ffmpeg (scripts/install-deps.sh)" >&2; exit 1; }

out=docs
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The side files the sheets use (the commands in docs/settings.md name them
# by these names).
# A mask of the test card's size: a dark disc in each quadrant (kept), light
# round it (cut away); a 24-bit BMP.
ffmpeg -loglevel error -f lavfi -i color=white:size=640x480 -frames:v 1 \
  -vf "format=rgb24,geq=r='if(lt(hypot(mod(X,320)-160,mod(Y,240)-120),105),0,255)':g='if(lt(hypot(mod(X,320)-160,mod(Y,240)-120),105),0,255)':b='if(lt(hypot(mod(X,320)-160,mod(Y,240)-120),105),0,255)'" \
  -pix_fmt bgr24 -y "$work/discs.bmp"
# A radius that grows to half a turn and shrinks back, a step each eighth.
printf '%s\n' 0,600 45,900 90,1200 135,1500 180,1800 225,1500 270,1200 315,900 >"$work/pulse.csv"

# name|flags: one sheet each, eight frames of one turn of the test card.
sheets=(
  "default|"
  "speed|--speed 300"
  "radius-small|--radius 600"
  "radius-large|--radius 1600"
  "cut|--cut 60"
  "bg|--bg 6 --radius 1400"
  "ccw|--ccw"
  "circle|--circle"
  "fixed90|--circle --fixed90"
  "blend|--blend --radius 700"
  "ring|--ring --radius 700"
  "swing|--swing --radius 2000"
  "strong|--swing --strong"
  "seq|--seq pulse.csv"
  "mask|--mask discs.bmp"
  "keys-radius|--radius 0=400;315=1800"
  "keys-speed|--speed 0|=100;180|=200"
)
for entry in "${sheets[@]}"; do
  name=${entry%%|*}
  flags=${entry#*|}
  # shellcheck disable=SC2086  # the flags are words
  (cd "$work" && "$OLDPWD/$velkaro" sheet -o sheet.png --count 8 --quiet $flags)
  mv "$work/sheet.png" "$out/sheet-$name.png"
  echo "$out/sheet-$name.png  (velkaro sheet -o sheet-$name.png --count 8 $flags)"
done

# Frame 0 at sizes that aren't multiples of 4: a small source (a tint a
# quadrant, every other pixel darker) beside the filter's frame 0 with the
# defaults, each pixel drawn 12 pixels wide, a white gap between them.
# 17 x 13: odd width and height; 18 x 14: both two more than a multiple of 4.
for entry in "odd|17x13" "plus2|18x14"; do
  name=${entry%%|*}
  size=${entry#*|}
  checker="if(mod(X+Y,2),0.72,1)"
  left="lt(X,floor(W/2))"
  top="lt(Y,floor(H/2))"
  ffmpeg -loglevel error -f lavfi -i "color=white:size=$size,format=rgb24" -frames:v 1 -vf "geq=\
r='if($left,if($top,235,205),if($top,110,240))*$checker':\
g='if($left,if($top,105,205),if($top,205,210))*$checker':\
b='if($left,if($top,105,205),if($top,110,90))*$checker'" -y "$work/frame0-src.png"
  "$velkaro" render "$work/frame0-src.png" -o "$work/frame0-out.png" --quiet --overwrite
  ffmpeg -loglevel error -i "$work/frame0-src.png" -i "$work/frame0-out.png" -filter_complex \
    "[0]scale=iw*12:ih*12:flags=neighbor,pad=iw+16:ih:0:0:white[a];[1]scale=iw*12:ih*12:flags=neighbor[b];[a][b]hstack" \
    -frames:v 1 -y "$out/frame0-$name.png"
  echo "$out/frame0-$name.png  (velkaro render source-$size.png -o frame0.png)"
done

# The preview: the test card at half size, one turn in four seconds, the
# ring order on a wider orbit.
"$velkaro" render -o "$work/card.png" --quiet
ffmpeg -loglevel error -loop 1 -i "$work/card.png" -vf scale=320:240:flags=area -r 30 -frames:v 120 \
  -c:v ffv1 -y "$work/card.mkv"
"$velkaro" render "$work/card.mkv" -o "$work/preview.gif" --speed 300 --radius 1300 --ring --quiet
mv "$work/preview.gif" docs/preview.gif
echo "docs/preview.gif"
ls -l "$out"/sheet-*.png "$out"/frame0-*.png docs/preview.gif

# The preview page (docs/preview.md, the README), as a user of
# `velkaro preview` sees it at 1280 x 720: the test card side by side with
# the filter's frame, through the page's own headless chromium
# (tests/preview/browser: npm's playwright-core, Debian's chromium).
if command -v chromium >/dev/null && command -v npm >/dev/null; then
  (cd tests/preview/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  VELKARO="$velkaro" OUT=docs/preview-page.png node tests/preview/browser/screenshot.mjs --radius 1400 --ring --cut 90
else
  echo "docs-pictures: docs/preview-page.png needs chromium and npm (scripts/install-deps.sh); left as it is" >&2
fi

# The page in the browser (docs/web.md), as `velkaro web` serves it, at
# 1400 x 900: the page's own test clip (H.264, 320 x 240) with the test's
# settings and mask, filtered beside its source, through the page's browser
# test (tests/web/page.test.mjs, SCREENSHOT=FILE) in Debian's headless
# chromium.  The page is built first where it is not (scripts/ci/web.sh's
# way: Debian's emscripten, the page's library from its lock file).
if command -v chromium >/dev/null && command -v npm >/dev/null && command -v emcmake >/dev/null; then
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  (cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
  cmake --build build-wasm >/dev/null
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  SERVE=velkaro VELKARO="$velkaro" PAGE=build-wasm/web/page SCREENSHOT=docs/web-page.png node tests/web/page.test.mjs >/dev/null
  echo "docs/web-page.png"
else
  echo "docs-pictures: docs/web-page.png needs chromium, npm and emscripten (scripts/deps/web.txt); left as it is" >&2
fi

# Shotcut's filter panel and Kdenlive's effect stack with Velkaro's settings
# (docs/mlt-shotcut.png, docs/mlt-kdenlive.png for docs/mlt.md), under Xvfb
# by mlt/editor-pictures.sh, from the build tree of VELKARO.  It says what
# it needs where something is missing (the editors, Xvfb, xdotool,
# ImageMagick, Shotcut's filter folder installed).
mlt_build=$(dirname "$(dirname "$velkaro")")
if [ -e "$mlt_build/lib/mlt-repository/libmltvelkaro.so" ]; then
  bash mlt/editor-pictures.sh "$mlt_build" ||
    echo "docs-pictures: docs/mlt-shotcut.png and docs/mlt-kdenlive.png left as they are" >&2
else
  echo "docs-pictures: the editors' pictures need the MLT module (libmlt-dev); left as they are" >&2
fi
