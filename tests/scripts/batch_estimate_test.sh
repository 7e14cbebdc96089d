# The batch's time left, on fixtures: time_left's answer for a table of
# chunk states (worked out by hand below each case), the lines it reads as
# estimate_inputs makes them from a state folder with set file times, the
# instance shape the cost model reads against brute force on small
# networks, and the three forms of the estimate in a real batch's lines.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
cd "$work"
say() { printf 'batch: %s\n' "$*" >&2; }
. "$repo/scripts/lib/results-columns.sh"
. "$repo/scripts/lib/batch-plan.sh"
. "$repo/scripts/lib/batch-chunks.sh"
. "$repo/scripts/lib/batch-progress.sh"

# ---- time_left: CASE | INPUT LINES (";" between them) | ANSWER ----------
# chunk STATE DONE DONE_VAR BUSY CURRENT CURRENT_VAR AGE REST REST_VAR
while IFS='|' read -r what input expected; do
  [ -n "$what" ] || continue
  got="$(tr ';' '\n' <<<"$input" | time_left)"
  [ "$got" = "$expected" ] || fail "time_left, $what: \"$got\", not \"$expected\""
done <<'EOF'
nothing done yet|jobs 2;chunk running 0 0 0 5 1 3 10 1|estimating
only small instances done: the rate is known to 100%|jobs 2;chunk running 0.02 0.0004 1 5 0 1 10 0|estimating
rate 2 s a unit; 5*2-3 left of the current, 10*2 after it|jobs 1;chunk running 10 0.0001 20 5 0 3 10 0|about 27
two jobs: the waiting chunks of 20 s follow one another on the free job|jobs 2;chunk running 10 0.0001 20 5 0 3 10 0;chunk waiting 0 0 0 4 0 0 6 0;chunk waiting 0 0 0 10 0 0 0 0|about 40
three jobs: the longest chunk decides|jobs 3;chunk running 10 0.0001 20 5 0 3 10 0;chunk waiting 0 0 0 4 0 0 6 0;chunk waiting 0 0 0 10 0 0 0 0|about 27
an ended chunk counts in the rate only|jobs 1;chunk ended 10 0.0001 20 0 0 0 0 0;chunk waiting 0 0 0 1 0 0 2 0|about 6
past its estimate: rate 30/11, half its 10 s left|jobs 1;chunk running 10 0.0001 20 1 0 10 0 0|about 5
rate known to 20%: 20 s, within 1+1.5*0.2|jobs 1;chunk running 10 4 20 0 0 0 10 0|range 20 15 26
a prior of the same rate, to 30%: u = 1/sqrt(1/0.09+1/0.04)|jobs 1;prior 2 0.3;chunk running 10 4 20 0 0 0 10 0|range 20 16 25
a prior of twice the rate, as certain: the rate is their geometric mean|jobs 1;prior 4 0.2;chunk running 10 4 20 0 0 0 10 0|range 28 23 34
an error the costs left share, of 30%|jobs 1;model 0.3;chunk running 10 0.0001 20 0 0 0 10 0|range 20 14 29
the work left uncertain by 30% on the job that ends last|jobs 1;chunk running 10 0.0001 20 0 0 0 10 9|range 20 14 29
u just under the point's 10%|jobs 1;chunk running 10 0.81 20 0 0 0 10 0|about 20
EOF

# ---- left_text --------------------------------------------------------
[ "$(left_text "about 250")" = ", remaining about 0:04:10" ] || fail "left_text of a point"
[ "$(left_text "range 250 210 3600")" = ", remaining about 0:04:10 (0:03:30-1:00:00)" ] || fail "left_text of a range"
[ "$(left_text estimating)" = ", remaining: estimating" ] || fail "left_text while estimating"

# ---- estimate_inputs from a state folder --------------------------------
# Chunks of 3 over 1-9, instance i estimated at i+1 s (known to 50%), the
# done ones taking twice that: chunk 1 ended (10 s), chunk 2 runs with
# instance 4 done after 6 s, chunk 3 waits.
header="$results_header"
results_columns "$header" instance_column=INSTANCE build_time_column="UDC CPU TIME" npv_time_column="NPV CPU TIME" \
  npv_column=NPV
header_fields=$results_fields
state=.batch/npveval first=1 last=9 chunk_size=3 chunks=3 jobs=2 thread_option=(--threads 4) todo=(1 2 3)
mkdir -p "$state/chunk-1-3" "$state/chunk-4-6"
for i in 1 2 3 4 5 6 7 8 9; do printf '%s %s 0.5\n' "$i" "$((i + 1))"; done >"$state/costs"
# A row of instance $1 whose build took $2 s and evaluation $3 (4 threads;
# NA, and its NPV too, when it was not evaluated), a whole row as a chunk's
# rows are checked.
row() {
  awk -v header="$header" -v i="$1" -v udc="$2" -v npv="$3" -v at="$instance_column" -v b="$build_time_column" \
    -v e="$npv_time_column" -v v="$npv_column" 'BEGIN { n = split(header, f, " , ")
      for (k = 1; k <= n; k++)
        printf "%s%s", (k > 1 ? ", " : ""), (k == at ? i : k == b ? udc : k == e ? npv : k == v && npv == "NA" ? "NA" : 0)
      print "" }'
}
{ printf '%s\n' "$header"; row 1 3.998 NA; row 2 1.998 16; row 3 7.998 NA; } >"$state/chunk-1-3/Results.csv"
row 4 9.998 NA >"$state/chunk-4-6/Results.csv"
echo 1 >"$state/chunk-1-3/exit-status"
ln -s ../../../NETSYN "$state/chunk-1-3/NETSYN"
ln -s ../../../NETSYN "$state/chunk-4-6/NETSYN"
touch -h -d @1000000000 "$state/chunk-1-3/NETSYN" "$state/chunk-4-6/NETSYN"
touch -d @1000000008 "$state/chunk-1-3/Results.csv"
touch -d @1000000010 "$state/chunk-1-3/exit-status"
touch -d @1000000006 "$state/chunk-4-6/Results.csv"
got="$(estimate_inputs | awk '$1 == "chunk" { $8 = ($8 > 1e8) ? "AGE" : $8 } { print }')"
# Done: 4+6+8 and 10, each (0.15 of it)^2; the others twice their estimate
# with twice its spread: 12 then 14, the waiting chunk 16, then 18+20. The
# error they share: 30% of the pull's weight 2p / (14 + 2p), p = 6..10,
# weighed by their costs 2p.
expected="jobs 2
prior 1 0.5
chunk ended 18 2.61 10.000 0 0 0.000 0 0
chunk running 10 2.25 6.000 12 36 AGE 14 49
chunk waiting 0 0 0.000 16 64 0.000 38 181
model 0.1611"
[ "$got" = "$expected" ] || fail "estimate_inputs:"$'\n'"$got"$'\n'"not"$'\n'"$expected"
# Sizes apart: instances 1-3 and 8-9 estimated at 1 s, 4 and 7 at 100 s;
# 1-3 took 2 s each, 4 took 50. Instance 7 goes by 4 (and the pull toward
# the ratio over all, 56/103), instances 8 and 9 by 1-3.
for i in 1 2 3 4 5 6 7 8 9; do printf '%s %s 0.5\n' "$i" "$(case $i in 4 | 7) echo 100 ;; *) echo 1 ;; esac)"; done \
  >"$state/costs"
{ printf '%s\n' "$header"; row 1 1.998 NA; row 2 1.998 NA; row 3 1.998 NA; } >"$state/chunk-1-3/Results.csv"
row 4 49.998 NA >"$state/chunk-4-6/Results.csv"
got="$(estimate_inputs | awk '$1 == "chunk" && $2 == "waiting" { printf "%.4f %.4f\n", $6, $9 }')"
[ "$got" = "$(awk 'BEGIN { all = 56 / 103; printf "%.4f %.4f\n", 100 * (50 + all * 200) / 300, 2 * (6 + all * 2) / 5 }')" ] \
  || fail "the estimates mended by size: $got"

# Planned chunks start largest first, not in instance order: 4-6 ended
# before 1-3, which has no row yet, so 1-3 has done nothing.
chunk_size=planned planned_first=(1 4 7) planned_last=(3 6 9) planned_cost=(3 300 3)
rm -rf "$state"/chunk-*
mkdir -p "$state/chunk-1-3" "$state/chunk-4-6"
ln -s ../../../NETSYN "$state/chunk-1-3/NETSYN"
ln -s ../../../NETSYN "$state/chunk-4-6/NETSYN"
{ row 4 99.998 NA; row 5 0.998 NA; row 6 0.998 NA; } >"$state/chunk-4-6/Results.csv"
echo 1 >"$state/chunk-4-6/exit-status"
got="$(estimate_inputs | awk '$1 == "chunk" { print $2, $3 }')"
[ "$got" = "ended 102"$'\n'"running 0"$'\n'"waiting 0" ] || fail "the chunks of a planned batch: $got"

# ---- the shape the cost model reads, against brute force ----------------
write_instances 1 40
printf '%s\0' NETSYN/Pat*.dat | xargs -0 awk "$instance_shape_awk" | sort -k2,2n >shape.txt
# Order by Floyd-Warshall on the real activities, the widest antichain by
# trying every subset.
for f in NETSYN/Pat*.dat; do
  awk '
    NR == 1 { n = $1; next }
    { a = NR - 1; for (k = 4; k <= NF; k++) if (a > 1 && $k < n) before[a, $k] = 1 }
    END {
      for (k = 2; k < n; k++) for (i = 2; i < n; i++) for (j = 2; j < n; j++)
        if (before[i, k] && before[k, j]) before[i, j] = 1
      real = n - 2
      for (i = 2; i < n; i++) for (j = 2; j < n; j++) pairs += before[i, j]
      for (s = 0; s < 2 ^ real; s++) {
        size = 0; ok = 1
        for (i = 0; i < real; i++) if (int(s / 2 ^ i) % 2) {
          size++
          for (j = 0; j < i; j++) if (int(s / 2 ^ j) % 2 && (before[i + 2, j + 2] || before[j + 2, i + 2])) ok = 0
        }
        if (ok && size > widest) widest = size
      }
      inst = FILENAME; sub(/.*Pat/, "", inst); sub(/\.dat$/, "", inst)
      printf "shape %s %d %g %d\n", inst, real, pairs / (real * (real - 1) / 2), widest
    }' "$f"
done | sort -k2,2n >brute.txt
diff <(awk '{ printf "%s %s %s %.5f %s\n", $1, $2, $3, $4, $5 }' shape.txt) \
  <(awk '{ printf "%s %s %s %.5f %s\n", $1, $2, $3, $4, $5 }' brute.txt) >&2 \
  || fail "the instance shape differs from brute force"

# ---- a real batch: every line's estimate in one of its three forms -------
# Each chunk's program waits 2 s before its first instance, so that lines
# are seen.
rm -rf .batch
mkdir slow
printf '#!/usr/bin/env bash\n[ "$1" = --print-header ] || sleep 2\nexec %q "$@"\n' "$npveval" >slow/npveval
chmod +x slow/npveval
"$batch" "$work/slow/npveval" --instances 1-40 --memory 256 --jobs 2 --chunk-size 10 --progress 1 2>run.err \
  || { cat run.err >&2; fail "the batch"; }
grep -q ' instances done, .*, remaining' run.err || { cat run.err >&2; fail "no progress line with an estimate"; }
awk '
  / instances done, / && !/ 40\/40 / {
    if ($0 !~ /, remaining( about [0-9]+:[0-9][0-9]:[0-9][0-9]( \([0-9]+:[0-9][0-9]:[0-9][0-9]-[0-9]+:[0-9][0-9]:[0-9][0-9]\))?|: estimating)(; running: .*)?$/) { print; bad = 1 }
  }
  END { exit bad }' run.err || fail "a progress line whose estimate has another form"
awk '{ print $1, ($2 + 0 > 0), ($3 + 0 > 0) }' .batch/npveval/costs | sort -u | grep -qvx '[0-9]* 1 1' \
  && fail "a cost or its spread that is not positive"
[ "$(wc -l <.batch/npveval/costs)" -eq 40 ] || fail "the costs of 40 instances"
echo "batch estimate passed"
