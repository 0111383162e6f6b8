#!/usr/bin/env bash
# The page's WebAssembly build and its tests: the plug-in built with
# Debian's emscripten (build-wasm/), its frames under node against the
# native module's through `velkaro render`, byte for byte, and the page in
# Debian's headless chromium through playwright-core (tests/web/).  The
# npm packages come from the committed lock files (npm ci); no browser is
# downloaded.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build
wasm=build-wasm
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

command -v emcmake >/dev/null || { echo "web: needs emscripten (scripts/deps/web.txt)" >&2; exit 1; }
command -v node >/dev/null || { echo "web: needs node (scripts/deps/web.txt)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "web: needs chromium (scripts/deps/web.txt)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "web: needs ffmpeg (scripts/deps/web.txt)" >&2; exit 1; }
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm; a nodejs of another source may carry it.
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq npm
fi
# Debian's emscripten runs its JavaScript tools on node with Debian's own
# node modules (acorn); a node of another source looks for them here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target velkaro velkaro_plugin
# The CMake warning that the stand-in, a shared library natively, is a
# static one here is of no concern to the page: -Wno-dev.
(cd web && npm ci --no-audit --no-fund --loglevel=error)
emcmake cmake -S . -B "$wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$wasm" -j "$jobs"

VELKARO="$root/$build/bin/velkaro" WASM="$root/$wasm/web/velkaro.js" node tests/web/equality.test.mjs

(cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
VELKARO="$root/$build/bin/velkaro" PAGE="$root/$wasm/web/page" node tests/web/page.test.mjs
