# scripts/batch --early-start: the chunks' baselines merged into one
# Baselines.csv beside the output, the rows of a sequential run in instance
# order; the option is part of the plan, and goes with npveval only.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")" netprofile="$(absolute "$2")"
make_workdir
write_instances 1 12
cd "$work"

# Baselines.csv without its time column.
timeless() { awk -F',' -v OFS=',' '{ $7 = ""; print }' "$1"; }

"$batch" "$npveval" --instances 1-12 --memory 100 --chunk-size 3 --jobs 3 --early-start 2>batch.err \
  || { cat batch.err >&2; fail "the batch failed"; }
reference="$(dirname "$(sequential_run "$npveval" 1 12 100 --early-start)")/Baselines.csv"
[ -f Baselines.csv ] || fail "no Baselines.csv"
diff <(timeless "$reference") <(timeless Baselines.csv) >&2 || fail "Baselines.csv differs from a sequential run"
[ "$(head -n 1 Baselines.csv)" = "$("$npveval" --print-header --early-start)" ] || fail "header"
[ "$(wc -l <Baselines.csv)" -eq 13 ] || fail "not 12 rows"
grep -qx "early-start 1" .batch/npveval/plan || fail "the option is not in the plan"
grep -q "merged 12 baselines of instances 1-12 into ./Baselines.csv" batch.err || { cat batch.err >&2; fail "no merge line"; }

# A chunk whose Baselines.csv lost a row is not finished: a rerun redoes it.
chunk="$(ls -d .batch/npveval/chunk-* | head -n 1)"
rm -f .batch/npveval/merged
sed -i '$d' "$chunk/Baselines.csv"
"$batch" "$npveval" --instances 1-12 --memory 100 --early-start 2>rerun.err || { cat rerun.err >&2; fail "the rerun failed"; }
grep -q "3 already finished" rerun.err || { cat rerun.err >&2; fail "the rerun did not redo the damaged chunk only"; }
diff <(timeless "$reference") <(timeless Baselines.csv) >&2 || fail "Baselines.csv differs after the rerun"

# Without the option on an unfinished batch with it: refused as another batch.
rm -f .batch/npveval/merged
rc=0
"$batch" "$npveval" --instances 1-12 --memory 100 2>other.err || rc=$?
[ "$rc" -eq 2 ] && grep -q "early start) is in" other.err || { cat other.err >&2; fail "a batch without --early-start was not refused"; }
rc=0
"$batch" "$netprofile" --instances 1-12 --memory 100 --early-start 2>profile.err || rc=$?
[ "$rc" -eq 2 ] && grep -q -- "--early-start goes with npveval only" profile.err || fail "netprofile took --early-start"
echo "batch early start: passed"
