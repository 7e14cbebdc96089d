# Without --chunk-size, scripts/batch cuts the range into chunks of about
# equal estimated cost and runs them largest first. On a set whose sizes
# grow with the number the chunks shrink toward the large end; an earlier
# output's times take the place of the estimate; the time left and the
# instances being worked on are shown; the rows equal a sequential run.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
netgen_beside "$npveval"
make_workdir
cd "$work"
"$netgen" --count 48 --activities 3-26 --span 1-48 --seed 11 >/dev/null

# chunks FILE: the plan's chunks as "A B COST" lines.
chunks() { awk '$1 == "chunk" { split($3, r, "-"); print r[1], r[2], $4 }' "$1"; }
# The chunks are contiguous, in order, and cover LO..HI; a greedy cut gives
# at most twice PARTS, and a chunk of several instances costs about a share.
check_plan() {
  local lo="$1" hi="$2" parts="$3"
  chunks .batch/npveval/plan | awk -v lo="$lo" -v hi="$hi" -v parts="$parts" '
    { a[NR] = $1; b[NR] = $2; c[NR] = $3; total += $3 }
    END {
      if (NR == 0 || NR > 2 * parts) { print "chunks: " NR; exit 1 }
      next_first = lo
      for (k = 1; k <= NR; k++) {
        if (a[k] != next_first || b[k] < a[k]) { print "chunk " k " is " a[k] "-" b[k]; exit 1 }
        next_first = b[k] + 1
        # A chunk of several instances holds at most a share plus its last one.
        if (b[k] > a[k] && c[k] > 2.5 * total / parts) { print "chunk " k " costs " c[k] " of " total; exit 1 }
      }
      if (next_first != hi + 1) { print "the chunks end at " next_first - 1; exit 1 }
    }' || fail "the planned chunks of $lo-$hi"
}

"$batch" "$npveval" --instances 1-48 --memory 256 --jobs 2 --list-chunks >list.txt
check_plan 1 48 16
# Sizes grow, so the first chunk holds more instances than the last.
read -r a1 b1 _ < <(chunks .batch/npveval/plan | head -n 1)
read -r an bn _ < <(chunks .batch/npveval/plan | tail -n 1)
[ $((b1 - a1)) -gt $((bn - an)) ] || fail "first chunk $a1-$b1, last $an-$bn: not smaller toward the large end"
[ "$(wc -l <list.txt)" -eq "$(chunks .batch/npveval/plan | wc -l)" ] || fail "--list-chunks and the plan differ"

# An earlier output whose rows say instances 1-4 took long and the rest
# next to nothing: those four get chunks of their own, the rest few.
rm -rf .batch
awk 'BEGIN { for (i = 1; i <= 48; i++) printf "5, %d, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0 , 0, 0, 0, %s, %s, NA, NA\n", i, i <= 4 ? 100 : 0.001, "NA" }' >earlier.csv
"$batch" "$npveval" --instances 1-48 --memory 256 --jobs 2 --output earlier.csv --list-chunks >list.txt
check_plan 1 48 16
[ "$(head -n 4 list.txt | tr '\n' ' ')" = "1 1-1 2 2-2 3 3-3 4 4-4 " ] || { cat list.txt >&2; fail "the earlier rows' times were not used"; }
[ "$(wc -l <list.txt)" -le 8 ] || { cat list.txt >&2; fail "the cheap instances were cut finely"; }
rm -rf .batch earlier.csv

# One job on one core: the chunks start largest first; the progress names the instance
# being worked on, and the rows equal a sequential run.
"$batch" "$npveval" --instances 1-48 --memory 256 --jobs 1 --threads 1 --progress 1 2>run.err || { cat run.err >&2; fail "the batch"; }
order="$(sed -n 's/^batch: chunk \([0-9]*\) (instances .*) finished in .*/\1/p' run.err)"
expected="$(awk '$1 == "chunk" { print $2, $4 }' .batch/npveval/plan | sort -k2,2gr -k1,1n | cut -d' ' -f1)"
[ "$order" = "$expected" ] || fail "chunks ran in the order $(echo $order), not largest first ($(echo $expected))"
grep -q '^batch: 48/48 instances done, elapsed [0-9:]*$' run.err || fail "the closing progress line"
sequential="$(sequential_run "$npveval" 1 48 256)"
[ "$(without_times Results.csv)" = "$(without_times "$sequential")" ] || fail "the planned batch's rows differ from a sequential run"
# The batch's own run record beside the merged output: one line for it all.
[ "$(wc -l <Results.runs)" -eq 2 ] || { cat Results.runs >&2; fail "Results.runs of the batch"; }
head -n 1 Results.runs | grep -qx "$(printf 'start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\tdiscount_rate\thost\texit_status\trows_written\tinstances\tinstance_files_sha256')" \
  || fail "the header of Results.runs"
IFS=$'\t' read -r start end prog version lo hi mem threads rate host status rows instances digest < <(tail -n 1 Results.runs)
[ "$prog $version $lo $hi $mem $rate $host $status $rows $instances" = "npveval $("$npveval" --version | cut -d' ' -f2) 1 48 256 0.04 $(hostname) 0 48 1-48" ] \
  || { tail -n 1 Results.runs >&2; fail "the batch's record"; }
[[ "$start" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z$ ]] && [[ ! "$end" < "$start" ]] && [ "$threads" -ge 1 ] \
  || fail "times or threads of the batch's record"
echo "batch planning passed"
