#!/usr/bin/env bash
# Makes the release files, named by the CMake project's version:
#
#   dist/Velkaro-<version>-win32.zip   for the editor's users on Windows:
#       Velkaro.auf     the plug-in, a Release build, stripped
#       Velkaro.txt     the readme in Japanese (release/Velkaro.ja.txt, turned
#                       into Shift-JIS, code page 932, with CRLF line ends)
#       LICENSE.txt     the licence (CRLF line ends)
#       samples/        a mask picture for each of three frame sizes and a
#                       radius sequence (release/make-samples.py)
#   dist/velkaro_<version>_<arch>.deb  the Linux command and plug-in (CPack's
#       DEB generator; dependencies from dpkg-shlibdeps), with the page
#       under /usr/share/velkaro/web/ for `velkaro web`
#   dist/Velkaro-<version>-web.zip   the page (the plug-in built to
#       WebAssembly, web/) for any static host: its files at the top
#
# Installs what it needs first.  Builds in build-release/,
# build-release-wasm/ and build-win32-release/, kept for the next run; the
# files are the same on every run from the same sources.  scripts/ci/release-check.sh checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
log() { echo "-- release: $*"; }

./scripts/install-deps.sh

linux=$root/build-release
win=$root/build-win32-release
dist=$root/dist
mkdir -p "$dist"

# --- the page ----------------------------------------------------------------------
# With Debian's emscripten, and the page's library from its lock file (npm
# ci), as scripts/ci/web.sh builds it.
page_build=$root/build-release-wasm
page=$page_build/web/page
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm.
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq npm
fi
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
log "the page (build-release-wasm/)"
(cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
emcmake cmake -S . -B "$page_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$page_build" -j "$jobs" >/dev/null
[ -f "$page/index.html" ] || { echo "release: the page was not built (web/node_modules?)" >&2; exit 1; }

# --- the Linux package ----------------------------------------------------------
# Debian's own compiler and linker options for packages (hardening: stack
# protector, fortified calls, read-only relocations).
cppflags=$(dpkg-buildflags --get CPPFLAGS)
log "Linux build (build-release/)"
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELKARO_TESTS=OFF -DVELKARO_BENCHMARKS=OFF -DVELKARO_WEB_PAGE="$page" \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$linux" -j "$jobs" >/dev/null
read -r version epoch <"$linux/release.txt"
said=$("$linux/bin/velkaro" --version | head -n 1)
if [ "$said" != "velkaro $version" ]; then
  echo "release: the command says \"$said\", the project's version is $version" >&2
  exit 1
fi
log "version $version"

arch=$(dpkg --print-architecture)
deb=velkaro_${version}_${arch}.deb
log "Debian package"
rm -f "$linux/$deb"
(cd "$linux" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB >cpack.log 2>&1) || { cat "$linux/cpack.log" >&2; exit 1; }
mv "$linux/$deb" "$dist/$deb"

# --- the Windows zip --------------------------------------------------------------
log "Windows build (build-win32-release/)"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELKARO_TESTS=OFF >/dev/null
cmake --build "$win" -j "$jobs" --target velkaro_plugin >/dev/null

stage=$win/zip
rm -rf "$stage"
mkdir -p "$stage"
# (strip writes a link time into the header: the release's own.)
SOURCE_DATE_EPOCH=$epoch i686-w64-mingw32-strip --strip-all -o "$stage/Velkaro.auf" "$win/lib/Velkaro.auf"
# The readme and the licence as Windows' Notepad and the editor's users
# expect them; iconv stops at any character code page 932 lacks.
sed "s/@VERSION@/$version/g" release/Velkaro.ja.txt | iconv -f UTF-8 -t CP932 | sed 's/$/\r/' >"$stage/Velkaro.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
python3 release/make-samples.py "$stage/samples"

zip=Velkaro-${version}-win32.zip
rm -f "$dist/$zip" "$dist/$zip.partial"
# Fixed times and order, no owners: the same zip on every run.
find "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort | TZ=UTC zip -q -X -9 "$dist/$zip.partial" -@)
mv "$dist/$zip.partial" "$dist/$zip"

# --- the page's zip ---------------------------------------------------------------
web_stage=$page_build/zip
rm -rf "$web_stage"
cp -r "$page" "$web_stage"
web_zip=Velkaro-${version}-web.zip
rm -f "$dist/$web_zip" "$dist/$web_zip.partial"
find "$web_stage" -exec touch -h -d "@$epoch" {} +
(cd "$web_stage" && find . -type f -printf '%P\n' | LC_ALL=C sort | TZ=UTC zip -q -X -9 "$dist/$web_zip.partial" -@)
mv "$dist/$web_zip.partial" "$dist/$web_zip"

log "$(cd "$dist" && ls -l "$zip" "$web_zip" "$deb" | awk '{print $5, $9}' | paste -sd ' ' | sed 's/ \([^ ]*\) / \1, /g')"
log "Velkaro.auf: $(stat -c %s "$stage/Velkaro.auf") bytes"
