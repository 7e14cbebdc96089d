# A merge cannot lie: every chunk it uses is checked again, an output is
# replaced only by a merge of rows (the earlier one moved aside), the chunks
# of a finished batch stay until a later merge has superseded it, and a
# merge into a folder that cannot take it says why.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 8
cd "$work"
run=("$batch" "$npveval" --instances 1-8 --memory 100 --jobs 2 --chunk-size 3)
expected="$(without_times "$(sequential_run "$npveval" 1 8 100)")"

# An earlier output that the merge replaces is moved aside, said with its
# row count; a merge that gives the same bytes again moves nothing.
printf 'a row of an earlier batch\nand another\n' >Results.csv
"${run[@]}" 2>first.err || { cat first.err >&2; fail "first batch"; }
grep -qxF "batch: the earlier Results.csv (2 rows) was moved aside to Results.csv.1" first.err \
  || { cat first.err >&2; fail "no word of the moved-aside output"; }
[ "$(cat Results.csv.1)" = $'a row of an earlier batch\nand another' ] || fail "the earlier output was changed"
[ "$expected" = "$(without_times Results.csv)" ] || fail "rows of the first batch"
"${run[@]}" --merge-only 2>same.err || fail "merge-only of the same rows"
[ ! -e Results.csv.2 ] || fail "a merge of the same bytes moved the output aside"
cp Results.csv merged.csv

# A finished chunk whose file was changed afterwards: the merge finds it,
# reports it and does not exit 0; a rerun redoes that chunk only.
for change in "delete a row" "repeat a row" "swap two rows" "cut a field" "cut the line end" "add a header"; do
  file=.batch/npveval/chunk-4-6/Results.csv
  cp "$file" saved.csv
  case "$change" in
    "delete a row") sed -i '2d' "$file" ;;
    "repeat a row") sed -i '2p' "$file" ;;
    "swap two rows") sed -i -n '1h;2{p;x;p};3p' "$file" ;;
    "cut a field") sed -i '2s/, [^,]*$//' "$file" ;;
    "cut the line end") printf '%s' "$(cat saved.csv)" >"$file" ;;
    "add a header") { head -n 1 merged.csv; cat saved.csv; } >"$file" ;;
  esac
  : >.batch/npveval/chunk-1-3/untouched
  rc=0
  "${run[@]}" --merge-only 2>check.err || rc=$?
  [ "$rc" -eq 1 ] || { cat check.err >&2; fail "$change: merge of a changed chunk, exit status $rc"; }
  grep -qF "chunk 2 (instances 4-6) stopped at instance" check.err \
    && grep -qF "its rows do not match instances 4-6" check.err \
    || { cat check.err >&2; fail "$change: the changed chunk is not reported"; }
  rm -f Results.csv.[2-9]
  rc=0
  "${run[@]}" 2>redo.err || rc=$?
  [ "$rc" -eq 0 ] || { cat redo.err >&2; fail "$change: rerun, exit status $rc"; }
  grep -qF "2 already finished" redo.err && [ -e .batch/npveval/chunk-1-3/untouched ] \
    || { cat redo.err >&2; fail "$change: the rerun redid more than the changed chunk"; }
  [ "$expected" = "$(without_times Results.csv)" ] || fail "$change: rows after the rerun"
  rm -f Results.csv.[2-9]
done

# A batch that produces nothing leaves the output and the finished batch's
# chunks alone.
cp Results.csv merged.csv
rc=0
"$batch" "$npveval" --instances 11-18 --memory 100 --jobs 2 --chunk-size 4 2>nothing.err || rc=$?
[ "$rc" -eq 1 ] || { cat nothing.err >&2; fail "a batch of missing instances: exit status $rc"; }
grep -qxF "batch: no chunk holds a row of instances 11-18; Results.csv is left as it was" nothing.err \
  || { cat nothing.err >&2; fail "no word that nothing was merged"; }
cmp -s merged.csv Results.csv || fail "a merge of no rows replaced the output"
[ ! -e Results.csv.2 ] || fail "a merge of no rows moved the output aside"
for c in 1-3 4-6 7-8; do
  [ -f ".batch/npveval/superseded/chunk-$c/finished" ] || fail "chunk $c of the merged batch was discarded"
done
# A merge that writes rows supersedes the earlier batch.
write_instances 11 18
"$batch" "$npveval" --instances 11-18 --memory 100 --jobs 2 --chunk-size 4 2>later.err \
  || { cat later.err >&2; fail "the later batch"; }
[ ! -e .batch/npveval/superseded ] || fail "the superseded chunks outlived a merge that replaced them"
cmp -s merged.csv Results.csv.2 || fail "the earlier output was not moved aside whole"

# A merge into a folder that cannot take it says why.
: >a-file
cases=("missing/Results.csv|No such file or directory" "a-file/Results.csv|Not a directory")
if [ "$(id -u)" -ne 0 ]; then
  mkdir read-only && chmod a-w read-only
  cases+=("read-only/Results.csv|Permission denied")
fi
for case in "${cases[@]}"; do
  out="${case%%|*}" reason="${case#*|}"
  rc=0
  "$batch" "$npveval" --instances 11-18 --memory 100 --chunk-size 4 --output "$out" --merge-only 2>into.err || rc=$?
  [ "$rc" -eq 3 ] || { cat into.err >&2; fail "merge into $out: exit status $rc"; }
  grep -qx "batch: the merge failed: the temporary file $out\.tmp\.[0-9]* cannot be created ($reason); $out is left as it was" \
    into.err || { cat into.err >&2; fail "merge into $out: no real cause"; }
done
# A run into such a folder is refused before it runs anything.
rc=0
"$batch" "$npveval" --instances 1-8 --memory 100 --output missing/Results.csv --restart 2>run-into.err || rc=$?
[ "$rc" -eq 2 ] && grep -qxF "batch: missing/Results.csv cannot be written: missing/Results.csv.lock cannot be created (No such file or directory)" \
  run-into.err || { cat run-into.err >&2; fail "a run into a missing folder: exit status $rc"; }
[ -f .batch/npveval/plan ] && [ "$(sed -n 1p .batch/npveval/plan)" = "instances 11-18" ] || fail "a refused run changed the batch"
echo "batch merge checks passed"
