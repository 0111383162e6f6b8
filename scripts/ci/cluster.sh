#!/usr/bin/env bash
# The recipes of docs/cluster.md, run as written: a clip rendered in 4 parts
# by GNU parallel with 4 jobs, the parts joined, and the result checked
# against a whole render: the same frames for a lossless render, and for an
# x264 one a file that plays from end to end with its time stamps going on
# evenly and the source's audio where the whole render has it.  Then the
# same over ssh (parallel -S) to an ssh server started on 127.0.0.1, where
# one can be started here; otherwise it says that it skipped that.  Last, a
# Slurm cluster of its own (munged, slurmctld and one slurmd, started here as
# root) runs the job-array recipe, with a task killed part-way, a task that
# fails, and a part rendered twice at once; it fails where the daemons do
# not start, and says it skipped only where it is not root.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
velkaro=${VELKARO:-$root/build/bin/velkaro}
[ -x "$velkaro" ] || { echo "cluster: build first ($velkaro is missing)"; exit 1; }
work=$(mktemp -d)
sshd_pid=
slurm_pids=()
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  stop_slurm
  rm -rf "$work"
}
# The daemons this script started, by the process numbers they wrote.
stop_slurm() {
  local f pid
  for f in slurmd slurmctld munged; do
    [ -s "$work/slurm/$f.pid" ] || continue
    pid=$(cat "$work/slurm/$f.pid")
    kill "$pid" 2>/dev/null || true
    # Gone, or a zombie that its parent (not this script) has yet to reap.
    for _ in $(seq 50); do
      case "$(ps -o stat= -p "$pid" 2>/dev/null)" in ''|Z*) break ;; esac
      sleep 0.1
    done
    rm -f "$work/slurm/$f.pid"
  done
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

# --- Slurm: a job array with one task a part, and a join that waits for it -----
# The cluster: munged with a key, a socket and files of its own, slurmctld
# and one slurmd, all on this machine, with the state in the work folder.
# This machine has no systemd and no cgroup delegation: the default
# proctrack/cgroup fails silently there (a job COMPLETED with no output, the
# node drained), so processes are tracked by their parents
# (proctrack/linuxproc), tasks are not bound (task/none), and there is no
# accounting to gather or store.
start_slurm() {
  local s=$work/slurm h port1 port2
  mkdir -p "$s/state" "$s/spool" "$s/munge"
  # munged refuses a socket folder of mode 700.
  chmod 755 "$work" "$s" "$s/munge"
  dd if=/dev/urandom of="$s/munge/key" bs=1024 count=1 status=none
  chmod 400 "$s/munge/key"
  munged --key-file="$s/munge/key" --socket="$s/munge/socket" --pid-file="$s/munged.pid" \
    --log-file="$s/munged.log" --seed-file="$s/munge/seed" || return 1
  h=$(hostname -s)
  port1=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  port2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$s/slurm.conf" <<CONF
ClusterName=velkaro$$
SlurmctldHost=$h(127.0.0.1)
SlurmctldPort=$port1
SlurmdPort=$port2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$s/munge/socket
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MinJobAge=600
KillWait=1
NodeName=$h NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=farm Nodes=$h Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$s/slurm.conf
  slurmctld || return 1
  slurmd || return 1
  for _ in $(seq 100); do
    [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && return 0
    sleep 0.1
  done
  return 1
}
slurm_fail() {
  log "$*"
  for f in "$work"/slurm/*.log; do [ -e "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done
  exit 1
}
# The state of each job (an array: each task's), once none is left to run.
wait_jobs() {
  local states
  for _ in $(seq 600); do
    states=$(for j in "$@"; do scontrol show job -o "$j" | grep -o 'JobState=[A-Z_]*'; done)
    echo "$states" | grep -qE 'PENDING|RUNNING|CONFIGURING|COMPLETING|REQUEUED|SUSPENDED' || return 0
    # A join waiting for tasks that can no longer all succeed is cancelled
    # by --kill-on-invalid-dep; nothing else is left waiting.
    sleep 0.1
  done
  slurm_fail "Slurm jobs $* did not end: $states"
}
state_of() { scontrol show job -o "$1" | grep -o 'JobState=[A-Z_]*' | sort -u | cut -d= -f2 | paste -sd,; }

if [ "$(id -u)" -ne 0 ]; then
  log "skipped the Slurm recipe: its daemons are started as root, and this is not"
else
  for c in munged slurmctld slurmd sbatch scontrol; do
    command -v "$c" >/dev/null || slurm_fail "$c is missing: ./scripts/install-deps.sh installs slurm-wlm and munge"
  done
  started=$(date +%s.%N)
  start_slurm || slurm_fail "the Slurm daemons did not start"
  log "Slurm: munged, slurmctld and slurmd up in $(printf "%.1f" "$(echo "$(date +%s.%N) - $started" | bc)") s"
  sbatch_file=$root/scripts/velkaro-array.sbatch
  # The recipe of docs/cluster.md, with a folder for the parts and their logs.
  shared=$work/shared
  mkdir -p "$shared/parts"
  cp in.mkv "$shared/clip.mkv"
  export VELKARO="$velkaro"
  flags=(--vcodec ffv1 "${settings[@]}" --quiet)
  submit_join() {  # the join, once every task it waits for has succeeded
    sbatch --parsable --dependency="$1" --kill-on-invalid-dep=yes -o "$shared/parts/join.log" \
      --wrap "\"$velkaro\" join $shared/parts/part*.mkv -o $shared/turned.mkv --streams-from $shared/clip.mkv --overwrite"
  }

  # 1. The whole array, and the join after it.
  array=$(sbatch --parsable --array=1-4 -o "$shared/parts/part%a.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$array")
  wait_jobs "$array" "$join"
  [ "$(state_of "$array")" = COMPLETED ] && [ "$(state_of "$join")" = COMPLETED ] ||
    slurm_fail "array $array: $(state_of "$array"), join $join: $(state_of "$join")"
  [ "$(frames_md5 "$shared/turned.mkv")" = "$(frames_md5 whole.mkv)" ] || slurm_fail "the Slurm join differs from the whole render"
  [ "$(audio_md5 "$shared/turned.mkv")" = "$(audio_md5 whole.mkv)" ] || slurm_fail "the Slurm join's audio differs"
  "$velkaro" join --status "$shared/parts" >status.txt || slurm_fail "join --status: $(cat status.txt)"
  log "Slurm: array $array of 4 tasks and the join $join after it: the whole render's frames and audio"
  sed 's/^/  | /' status.txt

  # 2. A task killed part-way: its render is stopped once under way (a node
  # that stalls), and scancel ends that task.  The join never runs, --status
  # names the part, and only that task is run again, then the join.
  rm -f "$shared/parts"/part*.mkv "$shared/turned.mkv"
  cat >stall.sh <<STALL
#!/bin/bash
# Part 3's render, stopped once its output files are open.
if [ "\${SLURM_ARRAY_TASK_ID:-}" = 3 ] && [ -e "$work/stall" ]; then
  "$velkaro" "\$@" & pid=\$!
  until [ "\$(ls -l /proc/\$pid/fd 2>/dev/null | grep -c '(deleted)')" -ge 2 ]; do sleep 0.01; done
  kill -STOP \$pid
  touch "$work/stalled"
  wait \$pid
  exit \$?
fi
exec "$velkaro" "\$@"
STALL
  chmod +x stall.sh
  touch "$work/stall"
  array=$(VELKARO=$work/stall.sh sbatch --parsable --array=1-4 -o "$shared/parts/part%a.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$array")
  for _ in $(seq 300); do [ -e "$work/stalled" ] && break; sleep 0.05; done
  [ -e "$work/stalled" ] || slurm_fail "task 3 of $array never started"
  scancel "${array}_3"
  wait_jobs "$array" "$join"
  rm -f "$work/stall"
  [ "$(state_of "${array}_3")" = CANCELLED ] || slurm_fail "task ${array}_3: $(state_of "${array}_3")"
  [ "$(state_of "$join")" = CANCELLED ] || slurm_fail "the join after a cancelled task: $(state_of "$join")"
  [ ! -e "$shared/parts/part3.mkv" ] || slurm_fail "the killed task left a part3.mkv"
  ! ls -a "$shared/parts" | grep -q velkaro-draft || slurm_fail "the killed task left a draft"
  [ ! -e "$shared/turned.mkv" ] || slurm_fail "a join ran after a cancelled task"
  if "$velkaro" join --status "$shared/parts" >status.txt; then slurm_fail "join --status says all done"; fi
  grep -q 'part 3/4  missing' status.txt || slurm_fail "join --status does not name part 3: $(cat status.txt)"
  log "Slurm: task ${array}_3 killed part-way: no part3.mkv, the join $join cancelled, and join --status says"
  sed 's/^/  | /' status.txt
  rerun=$(sbatch --parsable --array=3 -o "$shared/parts/part%a.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$rerun")
  wait_jobs "$rerun" "$join"
  [ "$(state_of "$join")" = COMPLETED ] || slurm_fail "the join after the rerun: $(state_of "$join")"
  [ "$(frames_md5 "$shared/turned.mkv")" = "$(frames_md5 whole.mkv)" ] || slurm_fail "the join after the rerun differs"
  log "Slurm: task 3 run again alone ($rerun), then the join: the whole render's frames"

  # 3. A task that fails: part 2 rendered from a path its node does not
  # have.  Its log names the reason; the join is cancelled; run again right.
  rm -f "$shared/parts/part2.mkv" "$shared/turned.mkv"
  bad=$(sbatch --parsable --array=2 -o "$shared/parts/part%a.log" "$sbatch_file" \
    "$shared/nowhere/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$bad")
  wait_jobs "$bad" "$join"
  [ "$(state_of "$bad")" = FAILED ] || slurm_fail "the task with a bad input: $(state_of "$bad")"
  [ "$(state_of "$join")" = CANCELLED ] || slurm_fail "the join after a failed task: $(state_of "$join")"
  grep -q "nowhere/clip.mkv" "$shared/parts/part2.log" || slurm_fail "the failed task's log: $(cat "$shared/parts/part2.log")"
  "$velkaro" join --status "$shared/parts" >status.txt || true
  grep -q 'part 2/4  missing' status.txt || slurm_fail "join --status misses part 2: $(cat status.txt)"
  log "Slurm: task $bad failed, its log says: $(grep error "$shared/parts/part2.log")"
  rerun=$(sbatch --parsable --array=2 -o "$shared/parts/part%a.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$rerun")
  wait_jobs "$rerun" "$join"
  [ "$(frames_md5 "$shared/turned.mkv")" = "$(frames_md5 whole.mkv)" ] || slurm_fail "the join after the failed task differs"
  log "Slurm: task 2 run again ($rerun), then the join: the whole render's frames"

  # 4. The same part rendered twice at once (a requeued task racing its
  # first run): one part3.mkv, no draft left, and the join is whole.
  rm -f "$shared/parts/part3.mkv" "$shared/turned.mkv"
  first=$(sbatch --parsable --array=3 -o "$shared/parts/part%a-first.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  second=$(sbatch --parsable --array=3 -o "$shared/parts/part%a-second.log" "$sbatch_file" \
    "$shared/clip.mkv" "$shared/parts" 4 "${flags[@]}")
  join=$(submit_join "afterok:$first:$second")
  wait_jobs "$first" "$second" "$join"
  [ "$(state_of "$join")" = COMPLETED ] || slurm_fail "the join after a part made twice: $(state_of "$join")"
  [ "$(ls "$shared/parts" | grep -c '^part3\.mkv$')" = 1 ] && ! ls -a "$shared/parts" | grep -q velkaro-draft ||
    slurm_fail "a part made twice left: $(ls -a "$shared/parts")"
  [ "$(frames_md5 "$shared/turned.mkv")" = "$(frames_md5 whole.mkv)" ] || slurm_fail "the join of a part made twice differs"
  log "Slurm: part 3 rendered twice at once ($first, $second): one part3.mkv, and the join is whole"
  log "Slurm: done in $(printf "%.1f" "$(echo "$(date +%s.%N) - $started" | bc)") s"
  stop_slurm
fi

# --- Kubernetes: the indexed Job's manifest, checked without a cluster --------
# `kubectl apply --dry-run=client` still asks an API server, so the manifest
# in docs/cluster.md is read as YAML and every field built into the models of
# Debian's Kubernetes client (python3-kubernetes), which know each field's
# name and type and the required ones.
if /usr/bin/python3 -c 'import kubernetes, yaml' 2>/dev/null; then
  k8s=$(/usr/bin/python3 - "$root/docs/cluster.md" <<'PY'
import re, sys, yaml
import kubernetes.client as k

text = open(sys.argv[1]).read()
section = text.split("## A Kubernetes indexed Job", 1)[1]
lines = []
for line in ("    apiVersion" + section.split("apiVersion", 1)[1]).splitlines():
    if line.strip() and not line.startswith("    "):
        break
    lines.append(line[4:])
doc = yaml.safe_load("\n".join(lines))
assert doc["apiVersion"] == "batch/v1" and doc["kind"] == "Job", doc.get("kind")

SCALARS = {"str": str, "int": int, "bool": bool, "float": (int, float), "object": object}

def build(value, kind, where):
    if kind in SCALARS:
        if not isinstance(value, SCALARS[kind]) or (kind == "int" and isinstance(value, bool)):
            raise SystemExit(f"{where}: {value!r} is not a {kind}")
        return value
    m = re.fullmatch(r"list\[(.+)\]", kind)
    if m:
        if not isinstance(value, list):
            raise SystemExit(f"{where}: not a list")
        return [build(v, m.group(1), f"{where}[{i}]") for i, v in enumerate(value)]
    m = re.fullmatch(r"dict\(str, (.+)\)", kind)
    if m:
        return {key: build(v, m.group(1), f"{where}.{key}") for key, v in value.items()}
    model = getattr(k, kind)
    if not isinstance(value, dict):
        raise SystemExit(f"{where}: not a {kind}")
    names = {json: py for py, json in model.attribute_map.items()}
    kwargs = {}
    for key, v in value.items():
        if key not in names:
            raise SystemExit(f"{where}: {kind} has no field {key!r}")
        kwargs[names[key]] = build(v, model.openapi_types[names[key]], f"{where}.{key}")
    try:
        return model(**kwargs)
    except ValueError as e:
        raise SystemExit(f"{where}: {e}")

job = build(doc, "V1Job", "Job")
spec = job.spec
assert spec.completion_mode == "Indexed" and spec.template.spec.restart_policy == "Never"
assert "JOB_COMPLETION_INDEX" in " ".join(spec.template.spec.containers[0].args)
import kubernetes
print(f"{spec.completions} parts, {spec.parallelism} at once; every field known to the models of "
      f"the Kubernetes client {kubernetes.__version__}")
PY
) || { log "the Kubernetes manifest in docs/cluster.md: $k8s"; exit 1; }
  log "Kubernetes: the indexed Job's manifest: $k8s"
else
  log "Kubernetes: python3-kubernetes is missing (./scripts/install-deps.sh installs it)"; exit 1
fi
log "all recipes passed"
