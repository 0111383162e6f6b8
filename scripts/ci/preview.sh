#!/usr/bin/env bash
# The preview page in a real browser: Debian's chromium, headless, driven by
# npm's playwright-core (installed by `npm ci` from the committed lock file;
# it downloads no browser).  Builds the command, makes the release's sample
# side files, starts `velkaro preview` and runs tests/preview/browser.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

command -v chromium >/dev/null || { echo "preview: needs chromium (scripts/install-deps.sh)" >&2; exit 1; }
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm; a nodejs of another source may carry it.
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq npm
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target velkaro velkaro_plugin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 release/make-samples.py "$work/samples"

cd tests/preview/browser
# No browser download: playwright-core has none to fetch, and the test
# points it at /usr/bin/chromium.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
VELKARO="$root/$build/bin/velkaro" SAMPLES="$work/samples" CHROMIUM=/usr/bin/chromium node preview-page.test.mjs
