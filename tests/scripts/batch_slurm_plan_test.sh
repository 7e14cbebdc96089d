# scripts/batch --slurm without a cluster: what each chunk's task asks for
# (--dry-run, against a figure worked out here from the rows' PTG counts),
# the job arrays by memory size and the merge job that waits for them all
# (a stand-in sbatch that notes its calls), --merge-time, the refusals of
# the new options, and --status on state folders made by hand.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 8
cd "$work"

# An earlier output whose PTG counts (# UDC) are set here: 64 bytes a PTG
# plus 1.25 bytes for each of (N + 2)^2 is what a task asks for the build.
cp "$(sequential_run "$npveval" 1 8 100)" earlier.csv
udc="$(results_field "# UDC")" real="$(results_field N)" at="$(results_field INSTANCE)"
# instance=PTGs[:N] (N: a wrong count of real activities, which must void the row)
set_ptgs() {
  awk -F', ' -v OFS=', ' -v header="$results_header" -v counts="$*" -v udc="$udc" -v real="$real" -v at="$at" '
    BEGIN { n = split(counts, s, " "); for (i = 1; i <= n; i++) { split(s[i], p, "[=:]"); ptgs[p[1]] = p[2]; if (3 in p) wrong[p[1]] = p[3]; delete p } }
    $0 == header { print; next }
    { gsub(/ , /, ", "); split($0, f, ", "); i = f[at] + 0
      if (i in ptgs) $udc = ptgs[i]
      if (i in wrong) $real = wrong[i]
      print }' earlier.csv | sed 's/^\(\([^,]*, \)\{11\}[^,]*\), /\1 , /' >Results.csv
}
# What chunk A-B asks for at limit L: L + 512 + the largest build of its
# instances in whole MB, rounded up to 256 MB. Instances without a row of
# their own (or with a row of another N than the file's) are too small to
# count.
expected_mb() {
  awk -F', ' -v lo="$1" -v hi="$2" -v limit="$3" -v udc="$udc" -v real="$real" -v at="$at" -v header="$results_header" '
    $0 == header { next }
    { gsub(/ , /, ", "); split($0, f, ", "); i = f[at] + 0 }
    FILENAME == "earlier.csv" { n[i] = f[real]; next }
    i >= lo && i <= hi && f[real] == n[i] { b = 64 * f[udc] + 1.25 * (f[real] + 2) ^ 2; if (b > most) most = b }
    END { mb = int(most / 1048576); print limit + 512 + 256 * int((mb + 255) / 256) }' earlier.csv "${4:-Results.csv}"
}

mkdir fake-slurm
cat >fake-slurm/sbatch <<'SBATCH'
#!/usr/bin/env bash
dir="$(dirname "$0")"
n=$(($(cat "$dir/count" 2>/dev/null || echo 1000) + 1))
echo "$n" >"$dir/count"
printf '%s\n' "$*" >>"$dir/calls"
if [ -n "${REFUSE_CALL:-}" ] && [ "$((n - 1000))" -eq "$REFUSE_CALL" ]; then
  echo "sbatch: error: Batch job submission failed: Memory required by task is not available" >&2
  exit 1
fi
echo "$n"
SBATCH
printf '#!/bin/sh\necho "$*" >>"$(dirname "$0")/cancelled"\n' >fake-slurm/scancel
chmod +x fake-slurm/sbatch fake-slurm/scancel
slurm_path=("PATH=$work/fake-slurm:$PATH")
reset_fake() { rm -f fake-slurm/calls fake-slurm/count fake-slurm/cancelled; rm -rf .batch; }

# ---- --dry-run: the chunks' requests against the figure worked out here ----
# PTG counts | batch options | the arrays as "CHUNKS@MB" in sbatch's order
cases=(
  "|--memory 100 --chunk-size 2|1-4@612"
  "3=5000000 6=20000000|--memory 100 --chunk-size 2|1,4@612 2@1124 3@1892"
  "3=5000000 6=20000000|--memory 4096 --chunk-size 3|3@4608 1@5120 2@5888"
  "6=20000000:99|--memory 100 --chunk-size 2|1-4@612"
  "1=4200000 2=8400000 3=12600000 4=16800000 5=21000000 6=25200000|--memory 0 --chunk-size 1|7-8@512 1-2@1024 3-4@1792 5-6@2304"
  "3=5000000 6=20000000|--memory 100 --chunk-size 2 --jobs 3|1,4@612%3 2@1124%3 3@1892%3"
)
for c in "${cases[@]}"; do
  IFS='|' read -r ptgs options want <<<"$c"
  reset_fake
  set_ptgs "$ptgs"
  read -ra words <<<"$options"
  env "${slurm_path[@]}" "$batch" "$npveval" --instances 1-8 "${words[@]}" --slurm --dry-run >plan.txt 2>err.txt \
    || { cat err.txt >&2; fail "dry run of $c"; }
  [ ! -e fake-slurm/calls ] || fail "a dry run called sbatch: $c"
  [ ! -e .batch/npveval/plan ] && [ ! -e .batch/npveval/slurm-chunk.sh ] || fail "a dry run recorded its plan: $c"
  limit="$(sed -n 's/.*--memory \([0-9]*\).*/\1/p' <<<"$options")"
  # Every chunk asks for the figure worked out here, and its array's --mem
  # is at least that.
  while read -r _ k _ range mb _; do
    k="${k%:}" range="${range%,}"
    [ "$mb" = "$(expected_mb "${range%-*}" "${range#*-}" "$limit")" ] \
      || { cat plan.txt >&2; fail "$c: chunk $k asks $mb MB, not $(expected_mb "${range%-*}" "${range#*-}" "$limit")"; }
  done < <(grep '^chunk ' plan.txt)
  got="$(sed -n 's/^sbatch .*--job-name=chunks-npveval --array=\([^ ]*\) .*--mem=\([0-9]*\)M .*/\1@\2/p' plan.txt \
    | sed 's/^\([^%@]*\)\(%[0-9]*\)@\(.*\)/\1@\3\2/' | tr '\n' ' ')"
  [ "$got" = "$want " ] || { cat plan.txt >&2; fail "$c: arrays \"$got\", not \"$want\""; }
  arrays="$(grep -c '^sbatch .*--job-name=chunks-npveval ' plan.txt)"
  grep -qF -- "--job-name=merge-npveval --dependency=afterany:$(for ((i = 1; i <= arrays; i++)); do
    printf '%s' "$([ "$i" -eq 1 ] || echo :)<chunks job $i>"; done) --ntasks=1 --cpus-per-task=1 --mem=512M " plan.txt \
    || { cat plan.txt >&2; fail "$c: the merge job's line"; }
done
echo "dry run: ${#cases[@]} plans passed"

# A row of the output that leaves the figures alone, and one that is new,
# are both read from a chunk of an unfinished batch too.
reset_fake
set_ptgs ""
"$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 4 --list-chunks >/dev/null
"$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 4 --chunk 2 2>/dev/null
awk -F', ' -v OFS=', ' -v udc="$udc" -v at="$at" '{ gsub(/ , /, ", "); split($0, f, ", "); if (f[at] + 0 == 7) $udc = 30000000; print }' \
  .batch/npveval/chunk-5-8/Results.csv | sed 's/^\(\([^,]*, \)\{11\}[^,]*\), /\1 , /' >chunk.csv
mv chunk.csv .batch/npveval/chunk-5-8/Results.csv
rm .batch/npveval/chunk-5-8/finished
"$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 4 --slurm --dry-run >plan.txt 2>err.txt \
  || { cat err.txt >&2; fail "dry run of an unfinished batch"; }
grep -qx 'npveval instances 1-8, memory limit 100 MB, discount rate 0.04: 2 chunks of up to 4, 0 finished, 2 to submit' plan.txt \
  && grep -qx "chunk 2: instances 5-8, $(expected_mb 5 8 100 .batch/npveval/chunk-5-8/Results.csv) MB a task (the limit 100 + 512 + a network build of 2048 MB, from earlier rows)" plan.txt \
  || { cat plan.txt >&2; fail "a chunk's own rows do not count"; }

# ---- submission: one array a memory size, the merge after all of them ----
reset_fake
set_ptgs "3=5000000 6=20000000"
env "${slurm_path[@]}" "$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 2 --slurm --merge-time 0:10:00 \
  -- --time=4:00:00 2>submit.err || { cat submit.err >&2; fail "submission"; }
grep -qx 'batch: submitted chunks 1,4 of 4 as job 1001 (612 MB a task), chunks 2 as job 1002 (1124 MB a task), chunks 3 as job 1003 (1892 MB a task) and the merge into Results.csv as job 1004, 1 CPU a chunk' submit.err \
  || { cat submit.err >&2; fail "the submission's message"; }
grep -qx 'batch: chunks 3 ask for 1892 MB a task: the limit of 100 MB, 512 MB for the program and 1280 MB for the network build of their largest instance (from earlier rows)' \
  submit.err || { cat submit.err >&2; fail "the memory of a task is not told"; }
[ "$(cat .batch/npveval/slurm-jobs)" = "1001 1002 1003 1004" ] || fail "slurm-jobs: $(cat .batch/npveval/slurm-jobs)"
tail -n 1 fake-slurm/calls | grep -q -- '--dependency=afterany:1001:1002:1003 .* --time=4:00:00 --time=0:10:00 .*/slurm-merge.sh$' \
  || { cat fake-slurm/calls >&2; fail "the merge job's dependency and time"; }
[ "$(grep -c -- '--time=4:00:00 .*slurm-chunk.sh$' fake-slurm/calls)" -eq 3 ] \
  && ! grep -q -- '--time=0:10:00.*slurm-chunk.sh$' fake-slurm/calls || { cat fake-slurm/calls >&2; fail "the arrays' time"; }

# A later array refused: the earlier ones are cancelled, no plan is left.
reset_fake
rc=0
env "${slurm_path[@]}" REFUSE_CALL=2 "$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 2 --slurm 2>refused.err || rc=$?
[ "$rc" -eq 2 ] && grep -q "^batch: sbatch refused the chunks' job array (status 1): .*Memory required by task is not available" refused.err \
  && grep -qx "batch: cancelled the chunks' job array 1001: the rest of the batch was not submitted" refused.err \
  && [ "$(cat fake-slurm/cancelled)" = 1001 ] && [ ! -e .batch/npveval/plan ] \
  || { cat refused.err >&2; fail "a refused second array: status $rc"; }

# ---- the new options' refusals ----
cases=(
  "--dry-run goes with --slurm only|--instances 1-8 --memory 100 --dry-run"
  "--merge-time goes with --slurm only|--instances 1-8 --memory 100 --merge-time 10"
  "--merge-time needs a Slurm time limit (minutes, hours:minutes:seconds, days-hours:minutes), not \"10m\"|--instances 1-8 --memory 100 --slurm --merge-time 10m"
  "--merge-time needs a Slurm time limit (minutes, hours:minutes:seconds, days-hours:minutes), not \"1:2:3:4\"|--instances 1-8 --memory 100 --slurm --merge-time 1:2:3:4"
  "--dry-run does not go with --restart|--instances 1-8 --memory 100 --slurm --dry-run --restart"
  "--status takes PROGRAM alone, not \"--memory\"|--status --memory 100"
  "no batch of npveval in .batch/npveval|--status"
)
for c in "${cases[@]}"; do
  reset_fake
  read -ra words <<<"${c#*|}"
  rc=0
  "$batch" "$npveval" "${words[@]}" >out.txt 2>err.txt || rc=$?
  [ "$rc" -eq 2 ] && grep -qxF "batch: ${c%%|*}" err.txt || { cat err.txt >&2; fail "status $rc for: ${c#*|}"; }
  [ ! -e .batch/npveval/plan ] || fail "a plan written for: ${c#*|}"
done
for t in 10 0:30 1:00:00 2-0 1-12:30 UNLIMITED; do
  reset_fake
  "$batch" "$npveval" --instances 1-8 --memory 100 --slurm --merge-time "$t" --dry-run >plan.txt 2>&1 \
    && grep -q -- "--time=$t .*slurm-merge.sh$" plan.txt || { cat plan.txt >&2; fail "--merge-time $t"; }
done
rc=0
"$batch" --status >out.txt 2>err.txt || rc=$?
[ "$rc" -eq 2 ] && grep -qxF "batch: no batch in .batch/ here" err.txt || fail "--status without any batch: $rc"

# A dry run over a merged batch of other values sets nothing aside.
reset_fake
"$batch" "$npveval" --instances 1-8 --memory 100 --chunk-size 4 --output merged.csv 2>/dev/null || fail "a batch to merge"
"$batch" "$npveval" --instances 1-8 --memory 200 --chunk-size 4 --slurm --dry-run >plan.txt 2>&1 \
  && grep -q ' 0 finished, 2 to submit$' plan.txt || { cat plan.txt >&2; fail "dry run over a merged batch"; }
[ -e .batch/npveval/merged ] && [ ! -e .batch/npveval/superseded ] && grep -qx 'memory 100' .batch/npveval/plan \
  || fail "a dry run changed the merged batch"
echo "dry run and submission passed"

# ---- --status on state folders made here ----
# A chunk folder: its rows (instances), then "finished", an exit status,
# or nothing (a process at work, or one gone without a word).
make_chunk() {
  local d=".batch/$1/chunk-$2" k
  mkdir -p "$d"
  { [ "${2%-*}" -ne 1 ] || printf '%s\n' "$results_header"
    for k in $3; do printf '10, %s, 18, 637, 36, 5, 3.16667, 0, 144.413, 0.0048, 0.0024, 0.0024 , 0.0013, 6, 2.7, 0, 0, 0, 0\n' "$k"; done
  } >"$d/Results.csv"
  case "$4" in
    finished) echo 1 >"$d/exit-status"; : >"$d/finished" ;;
    "") ;;
    *) echo "$4" >"$d/exit-status"; echo "${5:-}" >"$d/stderr.log" ;;
  esac
}
reset_fake
mkdir -p .batch/npveval/locks .batch/netprofile
printf 'instances 1-10\nmemory 100\ndiscount-rate 0.05\nchunk-size planned\nchunk 1 1-4 1.5\nchunk 2 5-6 2\nchunk 3 7-8 2\nchunk 4 9-9 1\nchunk 5 10-10 1\n' \
  >.batch/npveval/plan
make_chunk npveval 1-4 "1 2 3 4" finished
make_chunk npveval 5-6 "5" ""
make_chunk npveval 7-8 "7" 3 "Unable to open file NETSYN/Pat8.dat: No such file or directory"
make_chunk npveval 9-9 "" ""
: >.batch/npveval/locks/chunk-5-6 >.batch/npveval/locks/chunk-9-9
printf 'instances 3-8\nmemory 50\nchunk-size 3\n' >.batch/netprofile/plan
make_chunk netprofile 3-5 "3 4 5" finished
make_chunk netprofile 6-8 "6 7 8" finished
: >.batch/netprofile/merged
exec 7<.batch/npveval/locks/chunk-5-6
flock 7
"$batch" --status >status.txt 2>err.txt || { cat err.txt >&2; fail "--status"; }
exec 7<&-
cat >want.txt <<'EOF'
netprofile: instances 3-8, memory limit 50 MB, discount rate 0.04, 2 chunks of up to 3 (.batch/netprofile)
  chunks: 2 finished, 0 running, 0 stopped, 0 waiting
  rows: 6 of 6 instances
  merged: every chunk finished and was merged
npveval: instances 1-10, memory limit 100 MB, discount rate 0.05, 5 chunks planned by size (.batch/npveval)
  chunks: 1 finished, 1 running, 2 stopped, 1 waiting
  rows: 6 of 10 instances
  running: chunk 2 (instances 5-6), 1 of 2 rows
  stopped: chunk 3 (instances 7-8) after 1 of 2 rows, exit status 3: Unable to open file NETSYN/Pat8.dat: No such file or directory
  stopped: chunk 4 (instances 9-9) after 0 of 1 rows, interrupted before it ended
EOF
diff want.txt status.txt >&2 || fail "--status of a local batch"

# The same batch under Slurm: a chunk without an exit status runs while
# the jobs are queued; squeue lists them task by task.
echo "2001 2002 2003" >.batch/npveval/slurm-jobs
cat >fake-slurm/squeue <<'SQUEUE'
#!/usr/bin/env bash
case " $* " in
  *" -j 2001 "*) printf 'RUNNING\nPENDING\nRUNNING\n' ;;
  *" -j 2003 "*) printf 'PENDING\n' ;;
  *" -j 2002 "*) echo "slurm_load_jobs error: Invalid job id specified" >&2; exit 1 ;;
esac
SQUEUE
chmod +x fake-slurm/squeue
env "${slurm_path[@]}" "$batch" --status "$npveval" >status.txt 2>err.txt || { cat err.txt >&2; fail "--status of a Slurm batch"; }
cat >want.txt <<'EOF'
npveval: instances 1-10, memory limit 100 MB, discount rate 0.05, 5 chunks planned by size (.batch/npveval)
  chunks: 1 finished, 2 running, 1 stopped, 1 waiting
  rows: 6 of 10 instances
  running: chunk 2 (instances 5-6), 1 of 2 rows
  stopped: chunk 3 (instances 7-8) after 1 of 2 rows, exit status 3: Unable to open file NETSYN/Pat8.dat: No such file or directory
  running: chunk 4 (instances 9-9), 0 of 1 rows
  slurm: chunks' array jobs 2001 2002, merge job 2003; queued: 2001 (1 pending, 2 running), 2003 (1 pending)
EOF
diff want.txt status.txt >&2 || fail "--status of a Slurm batch"
printf '#!/bin/sh\nexit 0\n' >fake-slurm/squeue
env "${slurm_path[@]}" "$batch" --status npveval >status.txt 2>err.txt || fail "--status once the jobs have left"
grep -qxF "  slurm: chunks' array jobs 2001 2002, merge job 2003, none of them queued any more" status.txt \
  && grep -qxF '  stopped: chunk 4 (instances 9-9) after 0 of 1 rows, interrupted before it ended' status.txt \
  || { cat status.txt >&2; fail "--status once the jobs have left"; }
echo "batch --status passed"
