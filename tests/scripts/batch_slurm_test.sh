# scripts/batch --slurm on a real single-node Slurm cluster of this machine
# (tests/scripts/slurm_lib.sh): job arrays of more chunks than the node has
# CPUs, the merge job, a failing chunk and its resubmission, each merged
# Results.csv against one process's run field by field. Needs root, which
# CI has; installs the Slurm packages when they are missing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/slurm_lib.sh"
npveval="$(absolute "$1")" netprofile="$(absolute "$2")"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the Slurm cluster test runs its daemons as root; run it as root (CI does)"
  exit 77
fi
NPV_EXTRA_PACKAGES="$cluster_packages" "$repo/scripts/install-deps.sh" </dev/null >&2 \
  || fail "the Slurm packages ($cluster_packages) could not be installed"

make_workdir
finish() {
  local rc=$? left log
  trap - EXIT INT TERM
  if [ "$rc" -ne 0 ] && [ -n "$cluster" ]; then
    for log in "$cluster"/slurmctld.log "$cluster"/slurmd.log; do
      [ -f "$log" ] && { echo "--- the end of ${log##*/}:"; tail -n 15 "$log"; } >&2
    done
  fi
  stop_cluster
  left="$(cluster_leftovers)"
  if [ -n "$left" ]; then
    printf 'FAIL: processes left behind by the cluster:\n%s\n' "$left" >&2
    rc=1
  fi
  [ -z "$cluster" ] || rm -rf "$cluster"
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_cluster || fail "the cluster did not start"
cpus="$(sinfo -h -o %c)"
printf 'Slurm %s, one node of %s CPUs\n' "$(sinfo --version)" "$cpus"

write_instances 1 12
cd "$work"
# npveval behind a stand-in of the same name that notes its arguments and
# the CPUs Slurm gave its task (not when the batch asks for the header).
mkdir bin
cat >bin/npveval <<EOF
#!/bin/bash
[ "\$1" != --print-header ] || exec $(printf '%q' "$npveval") "\$@"
echo "\$* cpus=\${SLURM_CPUS_PER_TASK:-none}" >>$(printf '%q' "$work/calls")
exec $(printf '%q' "$npveval") "\$@"
EOF
chmod +x bin/npveval

# The job ids a submission reports on stderr.
submitted_jobs() { sed -n 's/.* as job \([0-9]*\) and the merge into .* as job \([0-9]*\).*/\1 \2/p' "$1"; }

# Submits, waits for the array and the merge job, and checks their states.
# $1: the log; $2: the merge job's expected JobState; the rest: the batch.
run_slurm() {
  local log="$1" want="$2" array merge state
  shift 2
  "$batch" "$@" 2>"$log" || { cat "$log" >&2; fail "$log: the submission failed"; }
  read -r array merge <<<"$(submitted_jobs "$log")"
  [ -n "$merge" ] || { cat "$log" >&2; fail "$log: no job ids reported"; }
  state="$(wait_job "$merge" 60)" || fail "$log: merge job $merge $state after 60 s"
  [ "$state" = "$want" ] || { cat "$(merge_log "$merge")" >&2; fail "$log: merge job $merge ended $state, not $want"; }
  printf '%s %s\n' "$array" "$merge"
}
merge_log() { printf '%s' .batch/*/slurm-merge-"$1".log; }

one_process() {
  local dir="$1" program="$2" from="$3" to="$4"
  mkdir "$dir"
  ln -s ../NETSYN "$dir/NETSYN"
  (cd "$dir" && "$program" --last "$to" <<<$'100\n'"$from" >console.log 2>stderr.log) || [ $? -eq 1 ] \
    || fail "one process of $program $from-$to"
}
same_rows() {
  mkdir -p "compare-$1"
  cp -- "$2" "compare-$1/Results.csv"
  "$repo/scripts/compare-runs" "$3" "compare-$1" >&2 || fail "$1: the merged rows differ from one process's"
}

# npveval: six chunks of two CPUs, two at a time, so the array runs in
# waves. Held at first, so that a second submission meets the jobs
# still queued and is refused.
threads=2
[ "$cpus" -ge 2 ] || threads=1
npv=("$batch" "$work/bin/npveval" --instances 1-12 --memory 100 --chunk-size 2 --threads "$threads" --jobs 2 --slurm)
# A --chdir of the user's moves neither the jobs' work nor their logs.
"${npv[@]}" -- --hold --chdir="$cluster" 2>held.log || { cat held.log >&2; fail "held submission"; }
read -r array merge <<<"$(submitted_jobs held.log)"
[ "$(job_state "$array")" = PENDING ] || fail "the held array is $(job_state "$array")"
# What the jobs asked for, as the controller has them.
scontrol -o show job "$array" >array.job
scontrol -o show job "$merge" >merge.job
for want in "JobName=chunks-npveval " "ArrayTaskThrottle=2 " "MinCPUsNode=$threads " "MinMemoryNode=612M " "Reason=JobHeldUser "; do
  grep -qF -- "$want" array.job || { cat array.job >&2; fail "the array job lacks $want"; }
done
for want in "JobName=merge-npveval " "Dependency=afterany:${array}_" "MinMemoryNode=512M " "Reason=JobHeldUser "; do
  grep -qF -- "$want" merge.job || { cat merge.job >&2; fail "the merge job lacks $want"; }
done
rc=0
"${npv[@]}" 2>twice.log || rc=$?
[ "$rc" -eq 2 ] && grep -q "job(s) .*$array.* of the last Slurm submission of npveval are still queued" twice.log \
  || { cat twice.log >&2; fail "a resubmission while the jobs are queued: status $rc"; }
# A merge job that starts while the batch's lock is held (by a submission
# not yet done) waits for it rather than giving up.
exec 7>>.batch/npveval/lock
flock 7
scontrol release "$array" "$merge" || fail "scontrol release"
state="$(wait_job "$array" 60)" || fail "npveval array $state after 60 s"
for ((i = 0; i < 50; i++)); do
  [ "$(job_state "$merge")" = RUNNING ] && break
  sleep 0.1
done
sleep 0.5
[ "$(job_state "$merge")" = RUNNING ] || fail "the merge job is $(job_state "$merge") while the lock is held"
exec 7>&-
state="$(wait_job "$merge" 60)" || fail "merge job $merge $state after 60 s"
[ "$state" = COMPLETED ] || { cat "$(merge_log "$merge")" >&2; fail "npveval merge job ended $state"; }
[ "$(wait_job "$array" 1)" = COMPLETED ] || fail "npveval array tasks ended $(wait_job "$array" 1)"
grep -q 'merged 12 rows of instances 1-12 into Results.csv' "$(merge_log "$merge")" || fail "npveval merge log"
one_process one-npveval "$npveval" 1 12
same_rows npveval Results.csv one-npveval
# Every chunk ran with the CPUs its task was given.
[ "$(grep -c -- "--threads $threads .*cpus=$threads\$" calls)" -eq 6 ] && [ "$(wc -l <calls)" -eq 6 ] \
  || { cat calls >&2; fail "chunks' threads against their CPUs"; }
ls .batch/npveval/slurm-"$array"_{1,2,3,4,5,6}.log >/dev/null || fail "array task logs"

# A job that the cluster cannot run (more memory than the node has) is
# refused at submission, and leaves no plan in the way.
rc=0
"$batch" "$netprofile" --instances 1-12 --memory 100000 --chunk-size 2 --slurm 2>refused.log || rc=$?
[ "$rc" -eq 2 ] && grep -q "sbatch refused the chunks' job array (status 1): .*Requested node configuration is not available" \
  refused.log && [ ! -e .batch/netprofile/plan ] || { cat refused.log >&2; fail "a refused submission: status $rc"; }

# netprofile: one CPU a task, six chunks on the node's CPUs.
run_slurm netprofile.log COMPLETED "$netprofile" --instances 1-12 --memory 100 --chunk-size 2 \
  --output netprofile.csv --slurm >/dev/null
one_process one-netprofile "$netprofile" 1 12
same_rows netprofile netprofile.csv one-netprofile

# A malformed instance in chunk 3 of a new plan: its task fails, the merge
# job still runs, names the chunk and ends non-zero; the earlier output
# survives, in place or moved aside.
cp Results.csv earlier.csv
mv NETSYN/Pat8.dat Pat8.saved
echo "not a project" >NETSYN/Pat8.dat
failing=("$npveval" --instances 1-12 --memory 100 --chunk-size 3 --slurm)
ids="$(run_slurm failing.log FAILED "${failing[@]}")"
read -r array merge <<<"$ids"
grep -q '^batch:   chunk 3 (instances 7-9) stopped at instance 8: ' "$(merge_log "$merge")" \
  || { cat "$(merge_log "$merge")" >&2; fail "the merge job does not name the failed chunk"; }
scontrol -o show job "$merge" | grep -q ' ExitCode=1:0 ' || fail "the merge job's exit status is not 1 (some chunk unfinished)"
if ! cmp -s earlier.csv Results.csv; then
  kept=""
  for f in Results.csv.[0-9]*; do if cmp -s earlier.csv "$f"; then kept="$f"; fi; done
  [ -n "$kept" ] || fail "the earlier Results.csv is lost"
fi
# The fix: only chunk 3 is submitted again, and the rows match.
mv Pat8.saved NETSYN/Pat8.dat
run_slurm fixed.log COMPLETED "${failing[@]}" >/dev/null
grep -q '^batch: submitted chunks 3 of 4 as job ' fixed.log || { cat fixed.log >&2; fail "resubmission is not chunk 3 alone"; }
same_rows fixed Results.csv one-npveval
echo "batch on a Slurm cluster passed"
