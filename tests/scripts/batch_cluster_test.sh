# The cluster recipe on one machine: a Slurm job array (through a stand-in
# for sbatch that runs each array task in turn), GNU parallel's remote mode
# with the local login ":", and the chunks run one by one with --chunk and
# merged with --merge-only all give the rows of one sequential run.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")" netprofile="$(absolute "$2")"
make_workdir
write_instances 1 10
cd "$work"
expected="$(sequential_run "$npveval" 1 10 100)"
same_as_sequential() {
  diff <(without_times "$expected") <(without_times "$1") >&2 || fail "$2: rows differ from a sequential run"
  [ "$(header_count "$1")" -eq 1 ] || fail "$2: header not exactly once"
}

# sbatch stand-in: logs its arguments, runs the job script (the last
# argument) once per array index, and answers a job id as --parsable does.
mkdir fake-slurm
cat >fake-slurm/sbatch <<'SBATCH'
#!/usr/bin/env bash
set -euo pipefail
log="$(dirname "$0")/calls"
array="" script=""
for a in "$@"; do
  case "$a" in --array=*) array="${a#--array=}" ;; -*) ;; *) script="$a" ;; esac
done
printf '%s\n' "$*" >>"$log"
if [ -n "$array" ]; then
  IFS=, read -ra parts <<<"${array%%%*}"
  for p in "${parts[@]}"; do
    for ((i = ${p%-*}; i <= ${p#*-}; i++)); do SLURM_ARRAY_TASK_ID=$i bash "$script" >>"$log.out" 2>&1 || true; done
  done
else
  bash "$script" >>"$log.out" 2>&1 || true
fi
echo "$((1000 + $(wc -l <"$log")))"
SBATCH
chmod +x fake-slurm/sbatch
slurm=("$batch" "$npveval" --instances 1-10 --memory 100 --chunk-size 3 --slurm -- --time=10:00)

mv NETSYN/Pat5.dat Pat5.saved
PATH="$work/fake-slurm:$PATH" "${slurm[@]}" 2>slurm.err || fail "slurm submission failed"
calls=fake-slurm/calls
grep -q -- '--array=1-4 .*--mem=612M .*--time=10:00 .batch/npveval/slurm-chunk.sh$' "$calls" \
  || { cat "$calls" >&2; fail "array job arguments"; }
grep -q -- '--dependency=afterany:1001 .*--time=10:00 .batch/npveval/slurm-merge.sh$' "$calls" \
  || fail "merge job does not wait for the array"
grep -q 'chunk 2 (instances 4-6) stopped at instance 5: Unable to open file' fake-slurm/calls.out \
  || fail "the merge job does not report the failed chunk"
[ "$(without_times Results.csv | wc -l)" -eq 8 ] || fail "the merge job lost rows"
# Resubmitting redoes only the failed chunk.
mv Pat5.saved NETSYN/Pat5.dat
: >"$calls"
PATH="$work/fake-slurm:$PATH" "${slurm[@]}" 2>>slurm.err || fail "slurm resubmission failed"
grep -q -- '--array=2 ' "$calls" || { cat "$calls" >&2; fail "resubmission array is not chunk 2 alone"; }
same_as_sequential Results.csv "slurm"

# GNU parallel's remote mode, with this machine's login only.
"$batch" "$npveval" --instances 1-10 --memory 100 --jobs 2 --chunk-size 4 --sshlogin : --output remote.csv \
  2>remote.err || { cat remote.err >&2; fail "--sshlogin run failed"; }
same_as_sequential remote.csv "--sshlogin :"

# The same steps by hand, as another scheduler would run them.
by_hand=("$batch" "$netprofile" --instances 2-10 --memory 100 --chunk-size 4)
[ "$("${by_hand[@]}" --list-chunks | tr '\n' ' ')" = "1 2-5 2 6-9 3 10-10 " ] || fail "--list-chunks"
for k in 3 1 2; do "${by_hand[@]}" --chunk "$k" 2>>hand.err || fail "--chunk $k"; done
"${by_hand[@]}" --merge-only --output hand.csv 2>>hand.err || fail "--merge-only"
diff <(without_times "$(sequential_run "$netprofile" 2 10 100)") <(without_times hand.csv) >&2 \
  || fail "--chunk and --merge-only: rows differ from a sequential run"
[ "$(header_count hand.csv)" -eq 1 ] || fail "--merge-only: header not exactly once"
echo "batch cluster recipe passed"
