#!/usr/bin/env bash
# The page's WebAssembly build and its tests: the plug-in built with
# Debian's emscripten (build-wasm/), its frames under node against the
# native module's through `velkaro render`, byte for byte (tests/web/).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build
wasm=build-wasm
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

command -v emcmake >/dev/null || { echo "web: needs emscripten (scripts/deps/web.txt)" >&2; exit 1; }
command -v node >/dev/null || { echo "web: needs node (scripts/deps/web.txt)" >&2; exit 1; }
# Debian's emscripten runs its JavaScript tools on node with Debian's own
# node modules (acorn); a node of another source looks for them here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target velkaro velkaro_plugin
# The CMake warning that the stand-in, a shared library natively, is a
# static one here is of no concern to the page: -Wno-dev.
emcmake cmake -S . -B "$wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$wasm" -j "$jobs"

VELKARO="$root/$build/bin/velkaro" WASM="$root/$wasm/web/velkaro.js" node tests/web/equality.test.mjs
