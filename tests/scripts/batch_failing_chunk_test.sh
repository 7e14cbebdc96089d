# Chunks that stop on a fatal condition are reported with the instance, the
# stop message and the log; the rows of every other instance are merged,
# and a rerun after the repair redoes only those chunks.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 12
cd "$work"
rm NETSYN/Pat8.dat
# Instance 11 with a real activity of duration 0.
printf '4\n0 0 1 2\n3 5 1 3\n0 7 1 4\n0 100 0\n' >NETSYN/Pat11.dat
run=("$batch" "$npveval" --instances 1-12 --memory 100 --jobs 3 --chunk-size 3)

rc=0
"${run[@]}" 2>first.err || rc=$?
[ "$rc" -eq 1 ] || { cat first.err >&2; fail "exit status $rc with failing chunks"; }
# chunk, range, instance, stop message
for expected in "3 7-9 8 Unable to open file NETSYN/Pat8.dat: No such file or directory" \
  "4 10-12 11 Zero activity duration. NETSYN/Pat11.dat: activity 3"; do
  read -r k range at message <<<"$expected"
  report="batch:   chunk $k (instances $range) stopped at instance $at: $message; log: .batch/npveval/chunk-$range/console.log, .batch/npveval/chunk-$range/stderr.log"
  grep -qxF "$report" first.err || { cat first.err >&2; fail "no report for chunk $range"; }
  [ "$(tail -n 1 ".batch/npveval/chunk-$range/stderr.log")" = "$message" ] || fail "the log of chunk $range"
done
grep -q "^batch: 2 of 4 chunks did not finish; Results.csv holds 8 of 12 instances:$" first.err || { cat first.err >&2; fail "no summary"; }

# Every instance before a stop has its row, in order.
expected_rows() {
  without_times "$(sequential_run "$npveval" 1 7 100)"
  without_times "$(sequential_run "$npveval" 10 10 100)"
}
diff <(expected_rows) <(without_times Results.csv) >&2 || fail "merged rows"
[ "$(header_count Results.csv)" -eq 1 ] || fail "header not exactly once"

# --merge-only tells the same and changes nothing.
cp Results.csv before.csv
rc=0
"${run[@]}" --merge-only 2>merge.err || rc=$?
[ "$rc" -eq 1 ] || fail "--merge-only with unfinished chunks: exit status $rc"
cmp -s before.csv Results.csv || fail "--merge-only changed the rows"
grep -q 'stopped at instance 8: Unable to open file' merge.err || fail "--merge-only does not report"

write_instances 8 8
write_instances 11 11
rc=0
"${run[@]}" 2>second.err || rc=$?
[ "$rc" -eq 0 ] || { cat second.err >&2; fail "repaired batch: exit status $rc"; }
grep -q '2 already finished' second.err || fail "finished chunks were redone"
diff <(without_times "$(sequential_run "$npveval" 1 12 100)") <(without_times Results.csv) >&2 || fail "repaired rows"
echo "batch failing chunk passed"
