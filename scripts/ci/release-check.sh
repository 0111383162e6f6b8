#!/usr/bin/env bash
# The release files, checked as their users get them:
#   1. makes them (scripts/release.sh);
#   2. the Windows zip: exactly the files it should hold; Velkaro.txt decodes
#      as code page 932, has CRLF line ends only, quotes every track bar,
#      check box, button and message of the plug-in byte for byte and says
#      what the editor's users need to know (the editor build and CPU it
#      needs, the strong swing's reach, the frame-size limit and 4K, frame 0
#      at sizes that aren't multiples of 4, the filter order);
#      LICENSE.txt has CRLF line ends;
#   3. the zip's Velkaro.auf: stripped; then the whole Windows suite of
#      scripts/ci/windows.sh against it (its export, import and version
#      tables, the version resource against the project's version: the
#      fixed numbers, and FileVersion and ProductVersion in both string
#      tables, Japanese 041104B0 and English 040904B0; the test programs
#      under Wine, the renders, the settings window);
#   4. the Debian package, without installing it: dpkg-deb --info and
#      --contents (the README, docs/*.md and their pictures included), then
#      dpkg -x into a temporary folder: the unpacked command's version, the
#      plug-in it finds, a test-card render, one with the zip's samples; the
#      manual page as man shows it (the usage lines one a line, each option a
#      paragraph of its own, the examples); and lintian,
#      which must report no error;
#   5. the page: in the package under /usr/share/velkaro/web/ and in the
#      web zip, each exactly the built page's files, byte for byte; the
#      unpacked command's `velkaro web` finds the package's page and serves
#      it; and the page's browser test (tests/web/page.test.mjs) passes on
#      the zip's page served by the unpacked command.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
log() { echo "-- release: $*"; }
fail() { echo "-- release: FAILED: $*" >&2; exit 1; }

./scripts/release.sh
read -r version _ <build-release/release.txt
zip=$root/dist/Velkaro-$version-win32.zip
web_zip=$root/dist/Velkaro-$version-web.zip
page=$root/build-release-wasm/web/page
deb=$root/dist/velkaro_${version}_$(dpkg --print-architecture).deb
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- the zip ----------------------------------------------------------------------
log "zip: $(basename "$zip")"
expected="LICENSE.txt
Velkaro.auf
Velkaro.txt
samples/mask_1280x720.bmp
samples/mask_1920x1080.bmp
samples/mask_640x480.bmp
samples/radius_pulse.csv"
if ! diff <(unzip -Z1 "$zip" | LC_ALL=C sort) <(echo "$expected") >"$tmp/zip.diff"; then
  cat "$tmp/zip.diff"
  fail "the zip holds other files than it should"
fi
unzip -q "$zip" -d "$tmp/zip"

build-release/bin/velkaro info >"$tmp/info.txt"
python3 - "$tmp/zip" "$version" "$tmp/info.txt" "$root/inputs" <<'EOF'
import glob, re, sys
folder, version, info, inputs = sys.argv[1:]

def crlf_only(name, data):
    if data.count(b"\r\n") != data.count(b"\n") or data.count(b"\r") != data.count(b"\n"):
        sys.exit(f"{name}: line ends other than CRLF")
    if not data.endswith(b"\r\n"):
        sys.exit(f"{name}: the last line has no CRLF")

readme = open(f"{folder}/Velkaro.txt", "rb").read()
crlf_only("Velkaro.txt", readme)
try:
    text = readme.decode("cp932")  # strict: any byte sequence outside code page 932 fails
except UnicodeDecodeError as e:
    sys.exit(f"Velkaro.txt: not code page 932: {e}")
if "@VERSION@" in text or version not in text:
    sys.exit("Velkaro.txt: the version is not filled in")
crlf_only("LICENSE.txt", open(f"{folder}/LICENSE.txt", "rb").read())

# What an editor's user must learn from it.
told = {
    "約 2475": "the strong swing's reach on the default elliptical orbit (3.5 / sqrt 2 of the radius)",
    "3500 (350%)": "the strong swing's reach on the true circle",
    "64 ビット版 Windows": "that the 32-bit editor's plug-in runs on 64-bit Windows",
    "SSE2": "the CPU it needs",
    "3840x2160": "that 4K UHD frames pass through unchanged",
    "高さ 2048 以下": "what to do about frames taller than the limit",
    "どれも最初はオフ": "that every check box starts unticked",
    "ビデオフィルタ順序": "where the filter sits in the filter order",
    "4 の倍数より 2 多い": "what frame 0 looks like at sizes that aren't multiples of 4",
}
for words, what in told.items():
    if words not in text:
        sys.exit(f"Velkaro.txt does not say {what} (\"{words}\")")

# Every setting and button the plug-in defines, as `velkaro info` lists them.
names = []
section = None
for line in open(info, encoding="utf-8"):
    if not line.startswith(" "):
        section = line.strip()
        continue
    if section == "track bars:":
        names.append(re.match(r"\s+\d+\s+(.+?)\s+range ", line).group(1))
    elif section == "check boxes:":
        names.append(re.match(r"\s+\d+\s+(.+?)\s*$", line).group(1))
    elif section == "buttons:":
        names.append(re.match(r"\s+\d+\s+(.+?)\s+at ", line).group(1))
if len(names) != 4 + 8 + 3:
    sys.exit(f"velkaro info: {len(names)} settings and buttons, not 15")
missing = [n for n in names if n.encode("cp932") not in readme]
if missing:
    sys.exit("Velkaro.txt does not name: " + ", ".join(missing))

# Every message box text of the plug-in (its own bytes, from the loaders'
# sources), and the caption.
def c_bytes(literals):
    out = bytearray()
    for lit in re.findall(r'"((?:[^"\\]|\\.)*)"', literals):
        i = 0
        while i < len(lit):
            if lit.startswith("\\x", i):
                j = i + 2
                while j < len(lit) and lit[j] in "0123456789abcdefABCDEF":
                    j += 1
                out.append(int(lit[i + 2:j], 16))
                i = j
            elif lit[i] == "\\":
                out += {"n": b"\n", "t": b"\t", "\\": b"\\", '"': b'"'}[lit[i + 1]]
                i += 2
            else:
                out += lit[i].encode("ascii")
                i += 1
    return bytes(out)

messages = {}
for src in sorted(glob.glob(f"{inputs}/*.cpp")):
    body = open(src, encoding="utf-8").read()
    for name, literals in re.findall(r'const char (msg_\w+|message_caption)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', body):
        messages[name] = c_bytes(literals)
if len(messages) < 5:
    sys.exit(f"only {len(messages)} message texts found in {inputs}")
for name, msg in messages.items():
    for part in msg.split(b"%s"):
        if part and part not in readme:
            sys.exit(f"Velkaro.txt does not quote {name}: {part.decode('cp932')}")
print(f"-- release: Velkaro.txt: code page 932, CRLF only, {len(text.splitlines())} lines; "
      f"names {len(names)} settings and buttons and quotes {len(messages)} messages")
EOF

auf=$tmp/zip/Velkaro.auf
if i686-w64-mingw32-objdump -h "$auf" | grep -q '\.debug' || ! i686-w64-mingw32-objdump -t "$auf" | grep -q 'no symbols'; then
  fail "Velkaro.auf is not stripped"
fi
log "Velkaro.auf: stripped, $(stat -c %s "$auf") bytes"

# --- the zip's plug-in under Wine -------------------------------------------------
log "the Windows suite against the zip's Velkaro.auf"
bash scripts/ci/windows.sh --plugin "$auf"

# --- the Debian package -----------------------------------------------------------
log "package: $(basename "$deb")"
dpkg-deb --info "$deb" >"$tmp/deb-info.txt"
field() { sed -n "s/^ $1: //p" "$tmp/deb-info.txt"; }
[ "$(field Package)" = velkaro ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version: $(field Version)"
case "$(field Depends)" in
  *libc6*libavcodec* | *libavcodec*libc6*) ;;
  *) fail "dependencies not from shlibdeps: $(field Depends)" ;;
esac
log "depends on: $(field Depends)"

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort >"$tmp/deb-files.txt"
# The command, the plug-in, the GStreamer element in GStreamer's system
# plug-in folder, the MLT module in MLT's with its description, Kdenlive's
# and Shotcut's descriptions of it, the manual page, and the README with the
# guides and their pictures as they sit in the sources.
gst_plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
mlt_modules=$(pkg-config --variable=moduledir mlt-framework-7)
mlt_data=$(pkg-config --variable=mltdatadir mlt-framework-7)
{
  printf '%s\n' ./usr/bin/velkaro ./usr/lib/velkaro/Velkaro.so ./usr/lib/velkaro/libvelkaro_winapi.so \
    ".$gst_plugins/libgstvelkaro.so" \
    ".$mlt_modules/libmltvelkaro.so" ".$mlt_data/velkaro/filter_velkaro.yml" \
    ./usr/share/kdenlive/effects/velkaro.xml ./usr/share/shotcut/qml/filters/velkaro/meta.qml \
    ./usr/share/shotcut/qml/filters/velkaro/ui.qml \
    ./usr/share/doc/velkaro/README.md ./usr/share/doc/velkaro/changelog.gz ./usr/share/doc/velkaro/copyright \
    ./usr/share/man/man1/velkaro.1.gz
  (cd docs && ls -1 -- *.md *.png *.gif) | sed 's|^|./usr/share/doc/velkaro/docs/|'
  (cd "$page" && find . -type f -printf '%P\n') | sed 's|^|./usr/share/velkaro/web/|'
} | LC_ALL=C sort >"$tmp/deb-expected.txt"
if ! diff "$tmp/deb-files.txt" "$tmp/deb-expected.txt"; then
  fail "the package holds other files than it should"
fi

# Unpacked where nothing else is: the command must find its library and
# plug-in beside itself, as installed in /usr.
dpkg -x "$deb" "$tmp/deb"
cmd=$tmp/deb/usr/bin/velkaro
said=$(env -u LD_LIBRARY_PATH "$cmd" --version | head -n 1)
[ "$said" = "velkaro $version" ] || fail "the unpacked command says \"$said\""
found=$(env -u LD_LIBRARY_PATH "$cmd" info | sed -n 's/^plug-in: //p')
[ "$(realpath "$found")" = "$tmp/deb/usr/lib/velkaro/Velkaro.so" ] || fail "the unpacked command loads $found"
# The stand-in library through the run paths ($ORIGIN-relative), for the
# command and for the plug-in.
for f in usr/bin/velkaro usr/lib/velkaro/Velkaro.so; do
  lib=$(env -u LD_LIBRARY_PATH ldd "$tmp/deb/$f" | awk '$1 == "libvelkaro_winapi.so" {print $3}')
  [ "$(realpath -q "$lib")" = "$tmp/deb/usr/lib/velkaro/libvelkaro_winapi.so" ] ||
    fail "$f finds libvelkaro_winapi.so at '${lib:-nowhere}'"
done
# The element finds the plug-in beside it, as the package lays them out.
inspected=$(env -u LD_LIBRARY_PATH GST_REGISTRY="$tmp/gst-registry.bin" GST_PLUGIN_PATH="$tmp/deb$gst_plugins" \
  gst-inspect-1.0 velkaro) || fail "gst-inspect-1.0 does not find the unpacked element"
echo "$inspected" | grep -q "Filter/Effect/Video" || fail "the unpacked element is not a video effect"
loaded=$(env -u LD_LIBRARY_PATH GST_REGISTRY="$tmp/gst-registry.bin" GST_PLUGIN_PATH="$tmp/deb$gst_plugins" \
  GST_DEBUG=velkaro:4 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -q videotestsrc num-buffers=2 ! velkaro ! fakesink 2>&1 |
  sed -n 's/.*plug-in \(.*\) loaded$/\1/p')
[ "$(realpath -q "$loaded")" = "$tmp/deb/usr/lib/velkaro/Velkaro.so" ] || fail "the unpacked element loads '$loaded'"
(cd "$tmp" && env -u LD_LIBRARY_PATH "$cmd" render -o card.y4m --frames 3 --quiet)
(cd "$tmp" && env -u LD_LIBRARY_PATH "$cmd" render -o samples.y4m --frames 3 --quiet \
   --mask zip/samples/mask_640x480.bmp --seq zip/samples/radius_pulse.csv)
# Whole frames of the stream's own size, and nothing after them.
y4m_frames() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
head, _, rest = data.partition(b"\n")
w = int(re.search(rb" W(\d+)", head).group(1))
h = int(re.search(rb" H(\d+)", head).group(1))
chroma = re.search(rb" C(\d+)", head)
size = w * h * {b"444": 3, b"422": 2, b"420": 1.5}[chroma.group(1) if chroma else b"420"]
n = at = 0
while at < len(rest):
    if not rest.startswith(b"FRAME", at):
        sys.exit(f"{sys.argv[1]}: no frame header at byte {at}")
    at = rest.index(b"\n", at) + 1 + int(size)
    n += 1
if at != len(rest):
    sys.exit(f"{sys.argv[1]}: a frame cut short")
print(n)
PY
}
for f in card samples; do
  frames=$(y4m_frames "$tmp/$f.y4m")
  [ "$frames" -eq 3 ] || fail "$f.y4m: $frames frames, not 3"
done
cmp -s "$tmp/card.y4m" "$tmp/samples.y4m" && fail "the samples change nothing"
log "unpacked command: $said, plug-in $(realpath --relative-to="$tmp/deb" "$found"), test card rendered with and without the samples"

# The shipped guides are the sources' own, and their pictures are there.
for f in README.md $(cd docs && ls -1 -- *.md *.png *.gif | sed 's|^|docs/|'); do
  cmp -s "$f" "$tmp/deb/usr/share/doc/velkaro/$f" || fail "the package's $f is not the source's"
done
missing=$(cd "$tmp/deb/usr/share/doc/velkaro" && grep -oh '](\([^)#:]*\.\(png\|gif\)\))' README.md docs/*.md |
  sed 's/^](\(.*\))$/\1/' | sort -u | while read -r pic; do
    [ -f "$pic" ] || [ -f "docs/$pic" ] || echo "$pic"
  done)
[ -z "$missing" ] || fail "pictures the shipped guides show but the package lacks: $missing"
log "documents: README.md and $(ls "$tmp/deb/usr/share/doc/velkaro/docs" | wc -l) guides and pictures in /usr/share/doc/velkaro"

# The manual page as man shows it.
MANWIDTH=80 man -l "$tmp/deb/usr/share/man/man1/velkaro.1.gz" 2>/dev/null | col -bx >"$tmp/man.txt"
env -u LD_LIBRARY_PATH "$cmd" --help >"$tmp/help.txt"
python3 - "$tmp/man.txt" "$tmp/help.txt" <<'EOF' || fail "the manual page"
import re, sys
man_file, help_file = sys.argv[1:]
man = open(man_file, encoding="utf-8").read().splitlines()
helptext = open(help_file, encoding="utf-8").read()

def section(name):
    if name not in man:
        sys.exit(f"no {name} section")
    at = man.index(name)
    end = next((i for i in range(at + 1, len(man)) if re.match(r"^[A-Z][A-Z ]+$", man[i])), len(man))
    return man[at + 1:end]

# SYNOPSIS: each usage line of --help on a line of its own.
usage = []
for line in helptext.split("\n\n")[0].splitlines():
    usage.append(re.sub(r"^(usage:)?\s*", "", line, flags=re.I))
synopsis = [l.strip() for l in section("SYNOPSIS") if l.strip()]
if synopsis != usage:
    sys.exit(f"SYNOPSIS is not the usage lines one a line:\n  {synopsis}\nnot\n  {usage}")
if any("usage:" in l.lower() for l in section("DESCRIPTION")):
    sys.exit("the usage lines are in DESCRIPTION")

# OPTIONS: every option of --help a tagged paragraph: its tag alone on its
# line, or (a short tag) followed by the first words of its own text.
options = section("OPTIONS")
tags = 0
for line in helptext.splitlines():
    m = re.match(r"^  (-[^\s,]+(?:, -\S+)?(?: [A-Z][^ ]*)?) +(\S.*)$", line)
    if not m:
        continue
    tag, text = m.groups()
    tags += 1
    words = " ".join(text.split()[:2])
    ok = any(l == "       " + tag or (len(tag) < 7 and re.match(r"^       " + re.escape(tag) + r" +" + re.escape(words), l))
             for l in options)
    if not ok:
        near = [l for l in options if tag in l]
        sys.exit(f"OPTIONS: '{tag}' is not a tagged paragraph of its own: {near}")
if tags < 20:
    sys.exit(f"only {tags} options found in --help")

# The -o entry names every kind of output --format names.
o_line = next(l for l in helptext.splitlines() if re.match(r"^  -o ", l))
formats = re.search(r"--format NAME .*: ([a-z0-9 ]+)$", helptext, re.M).group(1).split()
lacking = [f for f in formats if "." + f not in o_line.split()]
if lacking:
    sys.exit(f"--help's -o line leaves out {', '.join('.' + f for f in lacking)}")

# EXAMPLES: a range with --from and --frames, and a pipe.
examples = section("EXAMPLES")
commands = [l.strip() for l in examples if l.startswith("              ")]
if not any("--from" in c and "--frames" in c for c in commands):
    sys.exit("EXAMPLES: no range rendered with --from and --frames")
if not any(c.startswith("ffmpeg") and c.endswith("|") for c in commands) or \
        not any("velkaro render - -o - --format" in c for c in commands):
    sys.exit("EXAMPLES: no pipe")
print(f"-- release: manual page: {len(synopsis)} usage lines, {tags} options, "
      f"{len(commands)} example lines")
EOF

# --- the page ---------------------------------------------------------------------
(cd "$page" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$tmp/page-files.txt"
[ "$(wc -l <"$tmp/page-files.txt")" -ge 8 ] || fail "the built page has only $(wc -l <"$tmp/page-files.txt") files"
log "web zip: $(basename "$web_zip")"
if ! diff <(unzip -Z1 "$web_zip" | LC_ALL=C sort) "$tmp/page-files.txt" >"$tmp/web-zip.diff"; then
  cat "$tmp/web-zip.diff"
  fail "the web zip holds other files than the page"
fi
unzip -q "$web_zip" -d "$tmp/web"
while read -r f; do
  cmp -s "$page/$f" "$tmp/web/$f" || fail "the web zip's $f is not the built page's"
  cmp -s "$page/$f" "$tmp/deb/usr/share/velkaro/web/$f" || fail "the package's usr/share/velkaro/web/$f is not the built page's"
done <"$tmp/page-files.txt"
# The unpacked command finds the package's page beside itself, and serves it.
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$cmd" web --no-open 2>"$tmp/web.txt" &
web_pid=$!
for _ in $(seq 100); do grep -q ' at http' "$tmp/web.txt" && break; sleep 0.1; done
served=$(sed -n 's/^velkaro: page of \(.*\) at http.*$/\1/p' "$tmp/web.txt")
address=$(sed -n 's/^.* at \(http:[^ ]*\) .*$/\1/p' "$tmp/web.txt")
if [ "$served" != "$(realpath "$tmp/deb/usr/share/velkaro/web")" ]; then
  kill "$web_pid"
  fail "the unpacked velkaro web serves '$served': $(cat "$tmp/web.txt")"
fi
if ! python3 - "$address" "$tmp/deb/usr/share/velkaro/web" <<'PY'; then
import sys, urllib.error, urllib.request
address, folder = sys.argv[1:]
index = urllib.request.urlopen(address)
if index.read() != open(f"{folder}/index.html", "rb").read():
    sys.exit("/ is not the page's index.html")
if "connect-src 'none'" not in index.headers.get("Content-Security-Policy", ""):
    sys.exit("no policy header: " + str(index.headers))
try:
    urllib.request.urlopen(address + "..%2f..%2f..%2fbin%2fvelkaro")
    sys.exit("a path out of the page was served")
except urllib.error.HTTPError as e:
    if e.code != 404:
        sys.exit(f"a path out of the page: {e.code}")
PY
  kill "$web_pid"
  fail "the unpacked velkaro web's answers"
fi
kill -INT "$web_pid"
status=0
wait "$web_pid" || status=$?
[ "$status" -eq 130 ] || fail "velkaro web ended with $status on Ctrl-C, not 130"
log "page: $(wc -l <"$tmp/page-files.txt") files in the web zip and in /usr/share/velkaro/web, the built page's; the unpacked velkaro web serves the package's"
# The zip's page in the browser, served by the unpacked command.
(cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
env -u LD_LIBRARY_PATH SERVE=velkaro VELKARO="$cmd" PAGE="$tmp/web" node tests/web/page.test.mjs

log "lintian"
rc=0
lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 || rc=$?
grep -v 'running with root privileges' "$tmp/lintian.txt" | sed 's/^/   /' || true
[ "$rc" -eq 0 ] || fail "lintian reports errors"
log "all passed"
