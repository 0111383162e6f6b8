#!/usr/bin/env bash
# The recipes of docs/cluster.md, run as written: a clip rendered in 4 parts
# by GNU parallel with 4 jobs, the parts joined, and the result checked
# against a whole render: the same frames for a lossless render, and for an
# x264 one a file that plays from end to end with its time stamps going on
# evenly and the source's audio where the whole render has it.  Then the
# same over ssh (parallel -S) to an ssh server started on 127.0.0.1, where
# one can be started here; otherwise it says that it skipped that.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
velkaro=${VELKARO:-$root/build/bin/velkaro}
[ -x "$velkaro" ] || { echo "cluster: build first ($velkaro is missing)"; exit 1; }
work=$(mktemp -d)
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
log() { echo "cluster: $*"; }

# A 6 s clip with a tone, x264 with its default key frames, in Matroska.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest in.mkv
settings=(--speed 150 --ring)

frames_md5() { ffmpeg -loglevel error -i "$1" -map 0:v -f rawvideo -pix_fmt yuv420p - | md5sum | cut -d' ' -f1; }
audio_md5() { ffmpeg -loglevel error -i "$1" -map 0:a -f md5 - ; }

# --- one machine, 4 jobs, lossless ------------------------------------------
"$velkaro" render in.mkv -o whole.mkv --vcodec ffv1 "${settings[@]}" --quiet
parallel -j 4 --joblog jobs.log \
  "$velkaro" render in.mkv -o part{}.mkv --chunk {}/4 --vcodec ffv1 "${settings[@]}" --quiet ::: 1 2 3 4
"$velkaro" join part*.mkv -o joined.mkv --streams-from in.mkv --quiet
[ "$(frames_md5 joined.mkv)" = "$(frames_md5 whole.mkv)" ] || { log "joined frames differ from the whole render's"; exit 1; }
[ "$(audio_md5 joined.mkv)" = "$(audio_md5 whole.mkv)" ] || { log "joined audio differs from the whole render's"; exit 1; }
log "parallel -j 4: 4 lossless parts joined into the whole render's frames and audio"

# An interrupted run picks up where it stopped: a part removed, the failed
# job marked in the log, and --resume-failed renders only that one.
rm part3.mkv
awk -F'\t' 'BEGIN{OFS="\t"} NR>1 && $NF ~ /part3/ {$7=1} {print}' jobs.log >jobs.tmp && mv jobs.tmp jobs.log
parallel -j 4 --joblog jobs.log --resume-failed \
  "$velkaro" render in.mkv -o part{}.mkv --chunk {}/4 --vcodec ffv1 "${settings[@]}" --quiet --overwrite ::: 1 2 3 4
[ -e part3.mkv ] || { log "--resume-failed did not render the missing part"; exit 1; }
"$velkaro" join part*.mkv -o rejoined.mkv --streams-from in.mkv --quiet
[ "$(frames_md5 rejoined.mkv)" = "$(frames_md5 whole.mkv)" ] || { log "resumed parts differ"; exit 1; }
log "parallel --resume-failed: the missing part rendered again, and the join is whole"

# --- x264 parts: one file that plays through -----------------------------------
"$velkaro" render in.mkv -o whole.mp4 "${settings[@]}" --quiet
parallel -j 4 "$velkaro" render in.mkv -o xpart{}.mp4 --chunk {}/4 "${settings[@]}" --quiet ::: 1 2 3 4
"$velkaro" join xpart*.mp4 -o joined.mp4 --streams-from in.mkv --quiet
ffmpeg -loglevel error -xerror -i joined.mp4 -f null - || { log "joined.mp4 does not decode through"; exit 1; }
python3 - joined.mp4 whole.mp4 <<'PY'
import json, subprocess, sys
def packets(path, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "packet=pts_time,duration_time", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return [(float(p["pts_time"]), float(p.get("duration_time", 0))) for p in json.loads(out)["packets"]]
joined, whole = sys.argv[1], sys.argv[2]
v = sorted(t for t, _ in packets(joined, "v"))
steps = {round(b - a, 4) for a, b in zip(v, v[1:])}
assert len(v) == 150 and steps == {0.04}, f"video time stamps: {len(v)} frames, steps {steps}"
ja, wa = packets(joined, "a"), packets(whole, "a")
assert abs(ja[0][0] - wa[0][0]) < 0.001, f"audio starts at {ja[0][0]}, the whole render's at {wa[0][0]}"
jend, wend = ja[-1][0] + ja[-1][1], wa[-1][0] + wa[-1][1]
assert abs(jend - wend) < 0.025, f"audio ends at {jend}, the whole render's at {wend}"
PY
log "x264: 4 parts joined into 150 frames 1/25 s apart, the audio where the whole render has it"

# --- over ssh: parallel -S against an ssh server on 127.0.0.1 -------------------
start_sshd() {
  command -v sshd >/dev/null && command -v ssh-keygen >/dev/null || return 1
  mkdir -p ssh && chmod 700 ssh
  ssh-keygen -q -t ed25519 -N '' -f ssh/host_key >/dev/null || return 1
  ssh-keygen -q -t ed25519 -N '' -f ssh/client_key >/dev/null || return 1
  cp ssh/client_key.pub ssh/authorized_keys && chmod 600 ssh/authorized_keys
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >ssh/sshd_config <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
PidFile $work/ssh/sshd.pid
CONF
  mkdir -p /run/sshd 2>/dev/null || true
  "$(command -v sshd)" -D -e -f ssh/sshd_config 2>ssh/sshd.log &
  sshd_pid=$!
  cat >ssh/config <<CONF
Host velkaro-node
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/ssh/client_key
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
CONF
  for _ in $(seq 50); do
    ssh -F ssh/config -o BatchMode=yes velkaro-node true 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
if start_sshd; then
  rm -f part*.mkv
  parallel -S "2/ssh -F $work/ssh/config velkaro-node" --basefile in.mkv --return part{}.mkv --cleanup \
    --joblog ssh-jobs.log \
    "$velkaro" render in.mkv -o part{}.mkv --chunk {}/4 --vcodec ffv1 "${settings[@]}" --quiet ::: 1 2 3 4
  "$velkaro" join part*.mkv -o joined-ssh.mkv --streams-from in.mkv --quiet
  [ "$(frames_md5 joined-ssh.mkv)" = "$(frames_md5 whole.mkv)" ] || { log "parts made over ssh differ"; exit 1; }
  log "parallel -S over ssh to 127.0.0.1: 4 parts returned and joined into the whole render's frames"
else
  log "skipped the ssh recipe: no ssh server could be started on 127.0.0.1 here"
fi
log "all recipes passed"
