#!/usr/bin/env bash
# How live `velkaro preview` feels, as ratios measured in one run on a 1080p
# H.264 clip (x264's default key-frame interval, 250 frames):
#
#   change   a setting changed on the frame being shown (a new JPEG) against
#            `velkaro render CLIP --from N --frames 1 -o f.png` of that frame;
#            at most 1/10
#   play     frames served a second, one request after the other from a
#            frame onwards as the page plays, against the clip's rate; at
#            least 1; and on simple frames (small JPEGs), at least 0.9
#   jump     a random frame (not yet decoded) against
#            `ffmpeg -ss T -i CLIP -frames:v 1 -f null -`; at most 1.5
#   memory   the preview's peak resident memory against the render's of the
#            whole clip, beside the stated bound of its frame cache
#   sheet    what a 100-frame contact sheet adds to a fresh preview's peak
#            resident memory (after its first frame); at most 256 MiB
#
#   scripts/bench-preview.sh [VELKARO]      (default build/bin/velkaro)
#
# CPUS=0,1 runs everything (the preview, render, ffmpeg) on those CPUs only
# (taskset), for the figures of a 2-core machine.
#
# Needs ffmpeg and python3.  Prints each figure and whether it meets its
# bound; the exit status is 0 either way (a benchmark reports, it does not
# fail a build).
set -euo pipefail
cd "$(dirname "$0")/.."
velkaro=$(realpath "${1:-build/bin/velkaro}")
[ -x "$velkaro" ] || { echo "bench-preview: no $velkaro (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "bench-preview: needs ffmpeg" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/clip-1080p.mp4
echo "bench-preview: making a 1080p30 H.264 clip of 20 s (x264's defaults)"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 20 -c:v libx264 -pix_fmt yuv420p "$clip"

VELKARO="$velkaro" CLIP="$clip" WORK="$work" CPUS="${CPUS:-}" python3 - <<'EOF'
import http.client, json, os, random, re, resource, signal, statistics, subprocess, time

velkaro, clip, work = os.environ["VELKARO"], os.environ["CLIP"], os.environ["WORK"]
cpus = os.environ.get("CPUS", "")
if cpus:
    os.sched_setaffinity(0, {int(c) for c in cpus.split(",")})  # every child inherits it
cores = len(os.sched_getaffinity(0))

def timed(cmd, runs=3):
    ts = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ts.append(time.perf_counter() - t)
    return statistics.median(ts)

def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0

preview = subprocess.Popen([velkaro, "preview", clip, "--no-open"], stderr=subprocess.PIPE, text=True)
line = preview.stderr.readline()
m = re.match(r"velkaro: preview at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
assert m, line
port, token = int(m.group(1)), m.group(2)
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

def get(path):
    global conn
    sep = "&" if "?" in path else "?"
    t = time.perf_counter()
    try:
        conn.request("GET", f"{path}{sep}token={token}")
        r = conn.getresponse()
    except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
        # The server ends a kept-alive connection after a while: a new one.
        conn.close()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.request("GET", f"{path}{sep}token={token}")
        r = conn.getresponse()
    body = r.read()
    assert r.status == 200, (path, r.status, body[:200])
    return time.perf_counter() - t

info = json.loads((lambda: (conn.request("GET", f"/info?token={token}"), conn.getresponse().read())[1])())
fps = info["source"]["frame_rate"]
frames = info["source"]["frames"]

# 1. A setting changed on the frame being shown.
n = 137
get(f"/frame.jpg?n={n}")  # decoded once, as when the page shows it
change = statistics.median(get(f"/frame.jpg?n={n}&radius={500 + 50 * i}") for i in range(15))
render_one = timed([velkaro, "render", clip, "--from", str(n), "--frames", "1", "-o", f"{work}/f.png", "--overwrite", "--quiet"])
r_change = change / render_one

# 2. Playing from a frame onwards, one request at a time.
start, count = 300, 150
get(f"/frame.jpg?n={start}")
t = time.perf_counter()
for i in range(1, count + 1):
    get(f"/frame.jpg?n={start + i}")
served = count / (time.perf_counter() - t)
r_play = served / fps

# 2b. The same on simple frames (small JPEGs, under 64 KiB): an answer sent
# in two writes would wait on the delayed acknowledgement of the first.
start = 420
get(f"/frame.jpg?n={start}&radius=3000&cut=25")
t = time.perf_counter()
for i in range(1, count + 1):
    get(f"/frame.jpg?n={start + i}&radius=3000&cut=25")
served_simple = count / (time.perf_counter() - t)
r_play_simple = served_simple / fps

# 3. Jumps to random frames, each one not decoded yet.
random.seed(17)
jumps = random.sample(range(0, frames), 12)
ratios = []
for j in jumps:
    ours = get(f"/frame.jpg?n={j}")
    ff = timed(["ffmpeg", "-loglevel", "error", "-ss", f"{j / fps:.6f}", "-i", clip, "-frames:v", "1", "-f", "null", "-"], runs=1)
    ratios.append(ours / ff)
r_jump = statistics.median(ratios)
r_jump_worst = max(ratios)

preview_peak = peak_rss_kib(preview.pid)
preview.send_signal(signal.SIGINT)
preview.wait()

# 4. The render's memory: the whole clip.
before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
subprocess.run([velkaro, "render", clip, "-o", f"{work}/all.mp4", "--quiet"], check=True)
render_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
cache_mib = min(8 * 1920 * 1080 * 6, 256 * 2**20) / 2**20

# 5. A 100-frame contact sheet, in a fresh preview that has shown frame 0.
preview = subprocess.Popen([velkaro, "preview", clip, "--no-open"], stderr=subprocess.PIPE, text=True)
m = re.match(r"velkaro: preview at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", preview.stderr.readline())
port, token = int(m.group(1)), m.group(2)
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
get("/frame.jpg?n=0")
sheet_before = peak_rss_kib(preview.pid)
sheet_time = get("/sheet.png?count=100")
sheet_after = peak_rss_kib(preview.pid)
preview.send_signal(signal.SIGINT)
preview.wait()
sheet_added = (sheet_after - sheet_before) / 1024

def verdict(ok):
    return "meets its bound" if ok else "MISSES its bound"

print(f"machine: {cores} cores")
print(f"change: {change * 1000:.1f} ms a new JPEG against {render_one * 1000:.1f} ms for render of one frame: "
      f"ratio {r_change:.3f} (at most 0.1) {verdict(r_change <= 0.1)}")
print(f"play:   {served:.1f} frames served a second against the clip's {fps:g}: ratio {r_play:.2f} (at least 1) "
      f"{verdict(r_play >= 1)}")
print(f"play (simple frames, radius=3000&cut=25): {served_simple:.1f} frames served a second: ratio "
      f"{r_play_simple:.2f} (at least 0.9) {verdict(r_play_simple >= 0.9)}")
print(f"jump:   median ratio {r_jump:.2f} to ffmpeg -ss (worst {r_jump_worst:.2f}) over {len(jumps)} random frames "
      f"(at most 1.5) {verdict(r_jump <= 1.5)}")
print(f"memory: preview peak {preview_peak / 1024:.0f} MiB, render of the clip {render_peak / 1024:.0f} MiB "
      f"(the frame cache: at most 8 frames or 256 MiB, {cache_mib:.0f} MiB at 1080p); "
      f"ratio {preview_peak / max(render_peak, 1):.2f}; "
      f"{verdict(preview_peak <= render_peak + cache_mib * 1024)} (render + cache)")
print(f"sheet:  100 frames in {sheet_time:.1f} s; peak {sheet_before / 1024:.0f} MiB before, {sheet_after / 1024:.0f} MiB "
      f"after: {sheet_added:.0f} MiB added (at most 256) {verdict(sheet_added <= 256)}")
EOF
