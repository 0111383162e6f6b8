#!/bin/bash
# One part of a long render a task of a Slurm job array (docs/cluster.md):
#
#   sbatch --array=1-N -o PARTS/part%a.log velkaro-array.sbatch INPUT PARTS N [render flags...]
#
# Task K renders part K of N of INPUT into PARTS/partK.mkv, a folder every
# node sees; its log goes beside it.  A part appears only when complete, so a
# task killed or failed leaves nothing that `velkaro join` would take.
# VELKARO names the command where it is not `velkaro` on the PATH.
#SBATCH --job-name=velkaro-parts
#SBATCH --cpus-per-task=4
set -euo pipefail
if [ $# -lt 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-N -o PARTS/part%a.log $0 INPUT PARTS N [render flags...]" >&2
  exit 2
fi
input=$1 parts=$2 n=$3
shift 3
k=$SLURM_ARRAY_TASK_ID
# As many threads as the task has CPUs, where Slurm says.
threads=()
[ -z "${SLURM_CPUS_PER_TASK:-}" ] || threads=(--threads "$SLURM_CPUS_PER_TASK")
echo "velkaro-array: part $k/$n of $input on $(hostname), job ${SLURM_ARRAY_JOB_ID:-?}_$k"
exec "${VELKARO:-velkaro}" render "$input" -o "$parts/part$k.mkv" --chunk "$k/$n" \
  "${threads[@]}" --overwrite "$@"
