# One batch of a program at a time in a directory: a second run, or a merge,
# is refused while the first runs. A merge that cannot write its output
# fails with the reason and leaves the previous output as it was.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 12
cd "$work"

# An npveval that waits for the file "go" before it starts a batch (the
# header it prints at once).
mkdir held
cat >held/npveval <<WRAPPER
#!/usr/bin/env bash
[ "\$1" != --print-header ] || exec "$npveval" "\$@"
: >"$work/started"
while [ ! -e "$work/go" ]; do sleep 0.05; done
exec "$npveval" "\$@"
WRAPPER
chmod +x held/npveval
run=("$batch" "$work/held/npveval" --instances 1-12 --memory 100 --jobs 2 --chunk-size 3)

"${run[@]}" 2>first.err &
pid=$!
# Lets the first batch end before the work folder goes.
give_up() {
  touch go
  wait "$pid" || true
  fail "$@"
}
for ((i = 0; i < 600; i++)); do [ ! -e started ] || break; sleep 0.05; done
[ -e started ] || give_up "the first batch did not start"
for extra in "" --merge-only --restart; do
  rc=0
  "${run[@]}" $extra 2>second.err || rc=$?
  [ "$rc" -eq 2 ] || give_up "a second batch ($extra) beside a running one: exit status $rc"
  grep -qxF "batch: another scripts/batch run of npveval is using .batch/npveval in $work; wait for it to end" second.err \
    || { cat second.err >&2; give_up "no refusal message ($extra)"; }
done
# A chunk held by another process is not run twice.
rc=0
"${run[@]}" --chunk 1 2>chunk.err || rc=$?
[ "$rc" -eq 1 ] && grep -qxF "batch: chunk 1 (instances 1-3) is being run by another process" chunk.err \
  || { cat chunk.err >&2; give_up "chunk 1 run twice (exit status $rc)"; }
touch go
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || { cat first.err >&2; fail "the first batch: exit status $rc"; }
diff <(without_times "$(sequential_run "$npveval" 1 12 100)") <(without_times Results.csv) >&2 || fail "rows of the first batch"
cp Results.csv previous.csv
merge=("${run[@]}" --merge-only)

# A file-size limit below the merged file stands for a full disk.
rc=0
(ulimit -f 1 && "${merge[@]}") 2>full.err || rc=$?
[ "$rc" -eq 3 ] || { cat full.err >&2; fail "merge onto a full disk: exit status $rc"; }
grep -q '^batch: the merge failed: writing Results.csv.tmp.[0-9]* failed; Results.csv is left as it was$' full.err \
  || { cat full.err >&2; fail "no reason for the failed merge"; }
cmp -s previous.csv Results.csv || fail "a failed merge changed Results.csv"
if compgen -G 'Results.csv.tmp.*' >/dev/null; then fail "temporary file left"; fi
[ ! -e .batch/npveval/merged ] || fail "a failed merge is marked merged"

# A directory in the output's place.
mkdir taken
rc=0
"${merge[@]}" --output taken 2>dir.err || rc=$?
[ "$rc" -eq 3 ] || { cat dir.err >&2; fail "merge onto a directory: exit status $rc"; }
grep -q '^batch: the merge failed: taken.tmp.[0-9]* could not be renamed to taken; taken is left as it was$' dir.err \
  || { cat dir.err >&2; fail "no reason for the merge onto a directory"; }
[ -d taken ] && [ -z "$(ls -A taken)" ] || fail "the directory was changed"
if compgen -G 'taken.tmp.*' >/dev/null; then fail "temporary file left beside the directory"; fi

# Once the output can be written the merge is whole again.
"${merge[@]}" 2>again.err || { cat again.err >&2; fail "merge after the failures"; }
grep -qxF "batch: merged 12 rows of instances 1-12 into Results.csv" again.err || fail "no merge report"
cmp -s previous.csv Results.csv || fail "the merge after the failures differs"
echo "batch lock and merge passed"
