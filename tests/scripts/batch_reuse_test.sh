# A batch reuses the rows of the batch it replaces that were made by the
# same program from the same instance files with the same memory limit and
# discount rate, runs only the other instances, says how many rows it
# reused and why it did not reuse the others, and merges the rows of one
# sequential run; --recompute reuses none.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 20
cd "$work"
# The program as the batch sees it, writing down the instances each run
# starts at and ends after ("FIRST LAST").
mkdir wrapped other
wrapper() {
  cat <<WRAPPER
#!/usr/bin/env bash
# $1
[ "\$1" != --print-header ] || exec "$npveval" "\$@"
read -r memory; read -r first
echo "\$first \$2" >>"$work/runs"
printf '%s\n%s\n' "\$memory" "\$first" | exec "$npveval" "\$@"
WRAPPER
}
wrapper "the build of the earlier batch" >wrapped/npveval
wrapper "another build" >other/npveval
chmod +x wrapped/npveval other/npveval
# The instances the programs of the last batch ran, joined by blanks.
ran() { [ ! -f runs ] || awk '{ for (i = $1; i <= $2; i++) print i }' runs | sort -n | tr '\n' ' '; }

# what; the command's arguments after PROGRAM (OTHER: the other build,
# CHANGE5: instance 5's file changed first); the instances it must run;
# the lines it must say beside its progress, each after a "|".
cases=(
  "a superset|--instances 1-20|13 14 15 16 17 18 19 20|reused 12 rows of an earlier batch of npveval"
  "a superset in chunks of a given size|--instances 1-16 --chunk-size 3|13 14 15 16|reused 12 rows of an earlier batch of npveval"
  "a subset|--instances 3-9||reused 7 rows of an earlier batch of npveval"
  "other threads|--instances 2-13 --threads 3|13|reused 11 rows of an earlier batch of npveval"
  "a changed instance file|--instances 1-13 CHANGE5|5 13|reused 11 rows of an earlier batch of npveval|1 of its rows not reused: their instance files changed"
  "another memory limit|--instances 1-12 --memory 50|1 2 3 4 5 6 7 8 9 10 11 12|reused 0 rows of an earlier batch of npveval|12 of its rows not reused: they were made with another memory limit"
  "another rate|--instances 1-12 --discount-rate 0.05|1 2 3 4 5 6 7 8 9 10 11 12|reused 0 rows of an earlier batch of npveval|12 of its rows not reused: they were made at another discount rate"
  "another build|OTHER --instances 4-12|4 5 6 7 8 9 10 11 12|reused 0 rows of an earlier batch of npveval|9 of its rows not reused: they were made by another build of npveval"
  "--recompute|--instances 1-13 --recompute|1 2 3 4 5 6 7 8 9 10 11 12 13|"
)
for c in "${cases[@]}"; do
  IFS='|' read -ra parts <<<"$c"
  what="${parts[0]}" words="${parts[1]}" computed="${parts[2]}" said=("${parts[@]:3}")
  # The earlier batch: instances 1-12 at limit 100 and the default rate.
  rm -f runs
  "$batch" "$work/wrapped/npveval" --instances 1-12 --memory 100 --jobs 2 --recompute 2>base.err \
    || { cat base.err >&2; fail "$what: the earlier batch"; }
  [ "$(ran)" = "$(seq -s ' ' 1 12) " ] || fail "$what: the earlier batch ran $(ran)"
  cp Results.csv earlier.csv
  program="$work/wrapped/npveval" args=() memory=100 rate=()
  read -ra words <<<"$words"
  for ((i = 0; i < ${#words[@]}; i++)); do
    case "${words[i]}" in
      OTHER) program="$work/other/npveval" ;;
      CHANGE5) printf '\n' >>NETSYN/Pat5.dat ;;
      --memory) memory="${words[i + 1]}"; args+=(--memory "$memory"); i=$((i + 1)) ;;
      --discount-rate) rate=(--discount-rate "${words[i + 1]}"); args+=("${rate[@]}"); i=$((i + 1)) ;;
      *) args+=("${words[i]}") ;;
    esac
  done
  [ "$memory" != 100 ] || args+=(--memory 100)
  rm -f runs
  rc=0
  "$batch" "$program" --jobs 2 "${args[@]}" 2>reuse.err || rc=$?
  [ "$rc" -eq 0 ] || { cat reuse.err >&2; fail "$what: exit status $rc"; }
  grep -v -e '^batch: npveval instances' -e '^batch: chunk ' -e 'instances done' -e '^batch: merged ' \
    -e '^batch: the earlier Results.csv' reuse.err >told.txt || true
  [ "$(cat told.txt)" = "$(for line in "${said[@]}"; do echo "batch: $line"; done)" ] \
    || { cat told.txt >&2; fail "$what: what the batch said of the earlier rows"; }
  [ "$(ran)" = "${computed:+$computed }" ] || fail "$what: ran instances $(ran), not $computed"
  range="$(grep -o '^instances [0-9-]*' .batch/npveval/plan | cut -d' ' -f2)"
  a="${range%-*}" b="${range#*-}"
  diff <(without_times "$(sequential_run "$npveval" "$a" "$b" "$memory" "${rate[@]}")") <(without_times Results.csv) >&2 \
    || fail "$what: rows differ from a sequential run"
  [ "$(header_count Results.csv)" -eq 1 ] || fail "$what: header not exactly once"
  # A reused row is the earlier row itself, times and all.
  for i in $(seq "$a" "$b"); do
    case " $computed " in *" $i "*) continue ;; esac
    at="$(results_field INSTANCE)"
    [ "$(awk -F', ' -v at="$at" -v i="$i" '$at == i' Results.csv)" = "$(awk -F', ' -v at="$at" -v i="$i" '$at == i' earlier.csv)" ] \
      || fail "$what: the row of instance $i is not the earlier one"
  done
  # A rerun of the same command has nothing left to do.
  rm -f runs
  again=()
  for w in "${args[@]}"; do [ "$w" = --recompute ] || again+=("$w"); done
  "$batch" "$program" --jobs 2 "${again[@]}" 2>again.err || { cat again.err >&2; fail "$what: the rerun"; }
  [ -z "$(ran)" ] || fail "$what: the rerun ran $(ran)"
done

# A chunk of reused rows is checked as any other: a row changed in it is
# found, and the rerun keeps the rows before it and runs from there (the
# fourth line is the row of instance 4: a chunk of reused rows has no header).
rm -f runs
"$batch" "$work/wrapped/npveval" --instances 1-12 --memory 100 --jobs 2 --recompute 2>base.err || fail "the earlier batch"
"$batch" "$work/wrapped/npveval" --instances 1-14 --memory 100 --jobs 2 2>reuse.err || fail "the batch reusing it"
reused=.batch/npveval/chunk-1-12
[ -f "$reused/reused" ] && [ -f "$reused/finished" ] || fail "no chunk of the 12 reused rows"
sed -i "4s/^\([^,]*, [^,]*\), [^,]*,/\1, abc,/" "$reused/Results.csv"
rc=0
"$batch" "$work/wrapped/npveval" --instances 1-14 --memory 100 --jobs 2 --merge-only 2>check.err || rc=$?
[ "$rc" -eq 1 ] && grep -qF "chunk 1 (instances 1-12) stopped at instance 4: its rows do not match instances 1-12" check.err \
  || { cat check.err >&2; fail "a changed row of reused ones: exit status $rc"; }
rm -f runs
"$batch" "$work/wrapped/npveval" --instances 1-14 --memory 100 --jobs 2 2>redo.err || { cat redo.err >&2; fail "the rerun"; }
[ "$(ran)" = "$(seq -s ' ' 4 12) " ] || fail "the rerun of the changed reused chunk ran $(ran), not 4-12"
diff <(without_times "$(sequential_run "$npveval" 1 14 100)") <(without_times Results.csv) >&2 \
  || fail "rows after the changed reused chunk was redone"
echo "batch reuse: ${#cases[@]} cases passed"
