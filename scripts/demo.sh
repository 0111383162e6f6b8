#!/usr/bin/env bash
# From a fresh Debian 12 machine to the demo: installs what the build needs,
# builds, and renders the test card with a few presets into out/demo (an
# .mp4 and a .gif each).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
./build/bin/velkaro demo out/demo "$@"
echo "demo: see out/demo/"
