#!/usr/bin/env bash
# The page's speed in the browser (docs/web.md) beside bench-render.sh's
# figures of the command: a 1080p H.264 clip played on the page and exported
# to mp4 (H.264) in Debian's headless chromium, the page served by `velkaro
# web`, against `velkaro render` of the same clip to H.264 on the same
# machine (tests/web/speed.bench.mjs).  Not a test: prints the figures and
# the targets (played at 30 fps or more, the clip's own pace; the export at
# 0.5 times the command's speed or more).
#
#   scripts/bench-web.sh [BUILD_DIR]          (default: build; the page: build-wasm)
#   CLIP_SECONDS=5 RUNS=3 scripts/bench-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
velkaro="$build/bin/velkaro"
[ -x "$velkaro" ] || { echo "no $velkaro: build first" >&2; exit 1; }
for tool in emcmake node npm chromium ffmpeg; do
  command -v "$tool" >/dev/null || { echo "bench-web: needs $tool (scripts/deps/web.txt)" >&2; exit 1; }
done
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The page, built (or brought up to date) as scripts/ci/web.sh builds it.
(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null 2>&1
cmake --build build-wasm >/dev/null
(cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)

echo "the page in headless chromium (no GPU) against velkaro render; machine: $(nproc) cores"
JSON=1 VELKARO="$velkaro" PAGE=build-wasm/web/page node tests/web/speed.bench.mjs "${CLIP_SECONDS:-5}" "${RUNS:-3}" |
  python3 -c '
import json, sys
lines = sys.stdin.read().splitlines()
print("  " + lines[0])
r = json.loads(lines[1])
met = lambda ok: "met" if ok else "NOT met"
print("  played %6.1f fps        (target: 30, the clip pace)     %s" % (r["played_fps"], met(r["played_fps"] >= 29.5)))
print("  export %6.2f x render   (target: 0.5 x or more)        %s" % (r["ratio"], met(r["ratio"] >= 0.5)))
'
