#!/usr/bin/env bash
# The Windows build, checked on Linux:
#   1. cross-builds Velkaro.auf, velkaro.exe and the test programs (build-win32/);
#   2. reads the .auf's export and import tables (a Linux test);
#   3. runs the Windows test programs under Wine against the real Velkaro.auf;
#   4. renders raw .yc48 clips with velkaro.exe under Wine and with the Linux
#      command, with several settings, and compares the outputs byte for byte;
#   5. opens the real settings window under Xvfb, checks the plug-in's buttons,
#      draws the editor's track bars and check boxes round them and checks
#      that no label runs under a button, and (with --screenshot) saves
#      docs/settings-window.png and docs/settings-window-mask.png (the
#      window and the frame beside it: the defaults; a mask loaded).
#
# Usage: scripts/ci/windows.sh [--screenshot] [--plugin FILE]
# --plugin: steps 2 to 5 check that Velkaro.auf instead of the build's (the
# release zip's, from scripts/ci/release-check.sh); the test programs and
# velkaro.exe still come from the build.
# Wine runs in a private prefix, build-win32/wineprefix, made on first use.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${JOBS:-$(nproc)}
screenshot=0
gui_phase=0
plugin=
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=1 ;;
    --gui-phase) gui_phase=1 ;;  # internal: the part under Xvfb
    --plugin)
      [ $# -ge 2 ] || { echo "$0: --plugin needs a file" >&2; exit 2; }
      plugin=$(realpath -e "$2")
      shift
      ;;
    *) echo "usage: $0 [--screenshot] [--plugin FILE]" >&2; exit 2 ;;
  esac
  shift
done
# The plug-in under test, for the test programs and velkaro.exe (a path on
# Wine's drive Z:), and for the PE test.
plugin_args=()
if [ -n "$plugin" ]; then
  export VELKARO_PLUGIN="Z:$plugin" VELKARO_AUF="$plugin"
  plugin_args=(--plugin "Z:$plugin")
fi

linux=$root/build
win=$root/build-win32
work=$win/ci
log() { echo "-- windows: $*"; }

if [ "$gui_phase" -eq 0 ]; then
# --- builds ------------------------------------------------------------------
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j "$jobs" >/dev/null
if [ ! -f "$win/CMakeCache.txt" ]; then
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
log "cross build"
cmake --build "$win" -j "$jobs" >/dev/null
rm -rf "$work"
mkdir -p "$work"
log "plug-in under test: ${plugin:-$win/lib/Velkaro.auf}"

# --- the binary interface, read from the files ---------------------------------
log "export and import tables"
VELKARO_WIN32_BUILD=$win "$linux/tests/pe_test" --gtest_brief=1
fi

# --- Wine --------------------------------------------------------------------
export WINEPREFIX=$win/wineprefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installer prompts; nothing of Wine's own pops up.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
wine_up=0
stop_wine() {
  if [ "$wine_up" -eq 1 ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wine_up=0
  fi
}
trap stop_wine EXIT
# Starts a persistent Wine server for the prefix with the given graphics
# drivers: "null" (no display at all) or "x11,null" (under Xvfb).  Wine's own
# background processes get /dev/null as their output, so none of them holds
# a pipe of ours open.
start_wine() {
  # A server left running for this prefix (by hand, or by a run that was
  # killed) goes first.
  wine_up=1
  stop_wine
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine_up=1
  if [ ! -f "$WINEPREFIX/.velkaro-ready" ]; then
    log "making the Wine prefix"
    wineboot -i >/dev/null 2>&1 </dev/null
    touch "$WINEPREFIX/.velkaro-ready"
  fi
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f >/dev/null 2>&1 </dev/null
  # Without a window manager: Wine draws the windows' frames itself and
  # waits for no manager's answers.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  # The Japanese faces the editor's users have, drawn with Debian's IPA
  # fonts (fonts-ipafont-gothic): the plug-in's button font "ＭＳ Ｐゴシック",
  # "ＭＳ ゴシック", and "MS UI Gothic", to which Wine links its window
  # captions' font for Japanese.  A registry file in UTF-16, as reg import
  # reads the names unchanged.
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"MS UI Gothic"="IPAPGothic"' '"ＭＳ Ｐゴシック"="IPAPGothic"' '"ＭＳ ゴシック"="IPAGothic"' |
    iconv -f UTF-8 -t UTF-16 >"$WINEPREFIX/velkaro-fonts.reg"
  wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /f >/dev/null 2>&1 </dev/null || true
  wine reg import 'Z:'"$WINEPREFIX/velkaro-fonts.reg" >/dev/null 2>&1 </dev/null
  # The driver is chosen when Wine's processes start: start them afresh.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wineboot >/dev/null 2>&1 </dev/null
}
# run_wine LOG PROGRAM ARGS...: runs a Windows program, its output to LOG
# (a file, never a pipe that a lingering Wine process could keep open), in
# a Japanese locale: ANSI code page 932, as the editor's users have.
run_wine() {
  local out=$1
  shift
  local rc=0
  LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8 wine "$@" >"$out" 2>&1 </dev/null || rc=$?
  return $rc
}

if [ "$gui_phase" -eq 1 ]; then
  # --- the real settings window, on the display xvfb-run gave us -------------
  # (X11; without a display, as in a later run by hand, Wine falls back to
  # its null driver)
  start_wine x11,null
  if run_wine "$work/settings_window_test.log" "$win/tests/settings_window_test.exe" --gtest_brief=1; then
    log "settings_window_test: $(grep -a 'PASSED' "$work/settings_window_test.log" | tr -d '\r')"
  else
    log "settings_window_test FAILED under Wine:"
    tr -d '\r' <"$work/settings_window_test.log"
    exit 1
  fi
  # The window with the editor's part and the plug-in's buttons, and the
  # frame beside it, as pictures: with the defaults, and with a mask loaded.
  for shot in "settings-window|ShownForAPicture" "settings-window-mask|ShownWithAMaskForAPicture"; do
    name=${shot%%|*}
    test=${shot#*|}
    ready=$work/$name.geometry
    rm -f "$ready" "$ready.done"
    VELKARO_SHOW_WINDOW="Z:$ready" LC_ALL=ja_JP.UTF-8 LANG=ja_JP.UTF-8 \
      wine "$win/tests/settings_window_test.exe" --gtest_filter="*.$test" \
      >"$work/$name.log" 2>&1 </dev/null &
    shown=$!
    for _ in $(seq 300); do
      [ -s "$ready" ] && break
      kill -0 "$shown" 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -s "$ready" ]; then
      log "the settings window was not shown ($test):"
      tr -d '\r' <"$work/$name.log"
      exit 1
    fi
    sleep 0.5  # let the last paint reach the X server
    import -window root -crop "$(tr -d '\r\n' <"$ready")" +repage "$work/$name.png"
    touch "$ready.done"
    wait "$shown" || { tr -d '\r' <"$work/$name.log"; exit 1; }
    grep -aq 'PASSED.*1 test' "$work/$name.log" || { tr -d '\r' <"$work/$name.log"; exit 1; }
    log "screenshot: $work/$name.png"
  done
  stop_wine
  exit 0
fi

unset DISPLAY
start_wine null

# --- the Windows test programs against the real plug-in ----------------------
failed=0
for exe in "$win"/tests/*.exe; do
  name=$(basename "$exe" .exe)
  case "$name" in
    settings_window_test) continue ;;  # needs a display: below
    velkaro_orbit_dump) continue ;;    # not a test program: below
  esac
  if run_wine "$work/$name.log" "$exe" --gtest_brief=1; then
    log "$name: $(grep -a 'PASSED' "$work/$name.log" | tr -d '\r')"
  else
    log "$name FAILED under Wine:"
    tr -d '\r' <"$work/$name.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

# --- the same quadrant centres from both builds --------------------------------
log "orbit: Windows and Linux builds"
"$linux/tests/velkaro_orbit_dump" >"$work/orbit.linux.txt"
run_wine "$work/orbit.win.raw" "$win/tests/velkaro_orbit_dump.exe"
tr -d '\r' <"$work/orbit.win.raw" >"$work/orbit.win.txt"
if ! diff <(cut -d' ' -f1-8 "$work/orbit.linux.txt") <(cut -d' ' -f1-8 "$work/orbit.win.txt") >"$work/orbit.diff"; then
  log "quadrant centres differ between the builds:"
  head -20 "$work/orbit.diff"
  exit 1
fi
# The swing's sin and cos come from each system's own library and may differ
# in the last bits; only whole pixels have to agree.
log "orbit: same centres in $(wc -l <"$work/orbit.linux.txt") groups of 3600 frames;" \
  "orbit scales bit-identical in $(comm -12 <(sort "$work/orbit.linux.txt") <(sort "$work/orbit.win.txt") | wc -l) of them"

# --- the same pixels from both builds ----------------------------------------
log "velkaro render: Windows and Linux builds, byte for byte"
python3 - "$work" <<'EOF'
import struct, sys
out = sys.argv[1]
def clip(name, w, h, frames, seed):
    data = bytearray()
    for f in range(frames):
        for y in range(h):
            for x in range(w):
                v = (x * 7 + y * 13 + f * 31 + seed) % 4097
                cb = (x * 5 + y * 3 + f * 11 + seed) % 4097 - 2048
                cr = (x * 11 + y * 17 + f * 3 + seed) % 4097 - 2048
                data += struct.pack('<hhh', v, cb, cr)
    open(f'{out}/{name}.yc48', 'wb').write(data)
clip('wide', 64, 36, 12, 0)
clip('odd', 33, 17, 9, 5)
clip('turn', 40, 24, 360, 9)  # a whole turn at the default speed
def big(name, w, h, frames):  # a large frame, row by row
    with open(f'{out}/{name}.yc48', 'wb') as f:
        for fr in range(frames):
            for y in range(h):
                row = [0] * (3 * w)
                row[0::3] = [(x * 3 + y * 5 + fr * 7) % 4097 for x in range(w)]
                row[1::3] = [(x + y * 2 + fr) % 4097 - 2048 for x in range(w)]
                row[2::3] = [(x * 2 + y + fr * 3) % 4097 - 2048 for x in range(w)]
                f.write(struct.pack(f'<{3 * w}h', *row))
big('hd', 1920, 1080, 2)
def mask(name, w, h):  # 24-bit BMP, bottom row first; light where cut away
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            light = (x - w / 2) ** 2 + (y - h / 2) ** 2 > (h / 3) ** 2 or (x + y) % 7 == 0
            rows += bytes((230, 220, 240) if light else (20, 40, 30))
    head = b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(f'{out}/{name}.bmp', 'wb').write(head + info + rows)
mask('round', 64, 36)
mask('small', 32, 16)
# Frame numbers and radii, in the file's loose form (any non-digit separates).
open(f'{out}/radii.csv', 'wb').write(b'0,400\n3,2600\r\n5 1200\nframe,radius\n8;3000\n9.7,x\n')
EOF
# name | input | size | settings
cases=(
  "default|wide|64x36|"
  "odd-size|odd|33x17|--start 7"
  "late-frames|wide|64x36|--start 1234567 --speed 500"
  "ccw-circle|wide|64x36|--ccw --circle --speed 333 --start 45"
  "fixed90|odd|33x17|--circle --fixed90 --radius 2200 --start 10"
  "blend|wide|64x36|--blend --radius 1700 --start 30"
  "ring-cut|wide|64x36|--ring --cut 55 --bg 3 --start 80"
  "swing|wide|64x36|--swing --radius 2600 --speed 250"
  "strong-swing|odd|33x17|--swing --strong --radius 3000 --cut 25 --bg 7 --start 200"
  "tiny-radius|wide|64x36|--radius 1 --bg 0 --speed 1"
  "whole-turn|turn|40x24|"
  "whole-turn-circle|turn|40x24|--circle --blend"
  "whole-turn-swing|turn|40x24|--swing --strong --ring --radius 2400"
  "hd|hd|1920x1080|--start 77 --radius 1300"
  "hd-circle|hd|1920x1080|--circle --fixed90 --ccw --start 123 --cut 70"
  "mask|wide|64x36|--mask round.bmp --start 20"
  "small-mask|odd|33x17|--mask small.bmp --ring --blend"
  "sequence|wide|64x36|--seq radii.csv --speed 200"
  "mask-and-sequence|wide|64x36|--mask round.bmp --seq radii.csv --circle --ccw --bg 5"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name input size settings <<<"$c"
  # shellcheck disable=SC2086 # settings are words
  (cd "$work" && "$linux/bin/velkaro" render "$input.yc48" -o "$name.linux.yc48" --size "$size" $settings)
  # shellcheck disable=SC2086
  if ! (cd "$work" && run_wine "$name.win.log" "$win/bin/velkaro.exe" render "$input.yc48" \
          -o "$name.win.yc48" --size "$size" "${plugin_args[@]}" $settings); then
    log "velkaro.exe render ($name) failed:"
    tr -d '\r' <"$work/$name.win.log"
    exit 1
  fi
  if ! cmp "$work/$name.linux.yc48" "$work/$name.win.yc48"; then
    log "$name: the Windows build's pixels differ from the Linux build's"
    exit 1
  fi
  log "$name: same $(stat -c %s "$work/$name.win.yc48") bytes"
done

stop_wine

# --- the real settings window, under Xvfb --------------------------------------
log "settings window under Xvfb"
xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" bash "$0" --gui-phase ${plugin:+--plugin "$plugin"}
if [ "$screenshot" -eq 1 ]; then
  cp "$work/settings-window.png" "$work/settings-window-mask.png" docs/
  log "saved docs/settings-window.png and docs/settings-window-mask.png"
fi
log "all passed"
