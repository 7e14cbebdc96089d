# A planned batch on jobs × threads cores: the chunks shrink toward those
# that start last, the chunks holding the largest instances start first,
# no chunk of several instances costs much more than the work over the
# cores, the threads of the chunks running at once never pass the cores
# (counted by the program itself, through a wrapper), small chunks run on
# one thread, and the merged rows equal a single-process run.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
netgen_beside "$npveval"
make_workdir
cd "$work"
"$netgen" --count 30 --activities 30-42 --span 1-30 --seed 5 >/dev/null

# An npveval that records, under a lock, the threads of the processes
# running at once and the most ever ("NOW MOST" in count), and each
# process's threads.
mkdir bin
cat >bin/npveval <<'WRAP'
#!/usr/bin/env bash
t=1 a=("$@")
for ((i = 0; i + 1 < $#; i++)); do [ "${a[i]}" != --threads ] || t="${a[i + 1]}"; done
count() {
  exec 7>"$COUNT/lock" && flock 7
  read -r now most <"$COUNT/count"
  now=$((now + $1)); [ "$now" -le "$most" ] || most=$now
  echo "$now $most" >"$COUNT/count"
  exec 7>&-
}
# A moment more, so that the chunks meet.
[ "${1:-}" = --print-header ] || { count "$t"; echo "$t" >>"$COUNT/threads"; sleep 0.3; }
rc=0
"$REAL_NPVEVAL" "$@" || rc=$?
[ "${1:-}" = --print-header ] || count "-$t"
exit "$rc"
WRAP
chmod +x bin/npveval
echo "0 0" >count
export COUNT="$work" REAL_NPVEVAL="$npveval"

# Jobs 2 of 3 threads: 6 cores.
"$batch" "$work/bin/npveval" --instances 1-30 --memory 512 --jobs 2 --threads 3 --progress 1 2>run.err \
  || { cat run.err >&2; fail "the batch"; }
read -r now most <count
[ "$now" -eq 0 ] && [ "$most" -ge 1 ] && [ "$most" -le 6 ] || fail "threads at once: $most (of 6 cores), $now at the end"
grep -qx 1 threads && grep -qx 3 threads || fail "the chunks ran on $(sort -u threads | tr '\n' ' ')threads, not on 1 and 3 by need"

awk '$1 == "chunk" { split($3, r, "-"); print $2, r[1], r[2], $4 }' .batch/npveval/plan >chunks
awk '{ total += $4; n++; a[n] = $2; b[n] = $3; c[n] = $4 }
  END {
    for (k = 1; k <= n; k++) if (b[k] > a[k] && c[k] > 1.5 * total / 6) { print "chunk " k " costs " c[k] " of " total; exit 1 }
    # Toward the large end the chunks hold fewer instances.
    if (b[1] - a[1] <= b[n] - a[n]) { print "first chunk " a[1] "-" b[1] ", last " a[n] "-" b[n]; exit 1 }
  }' chunks || fail "the planned chunks"
# The chunk of the largest planned cost starts among the first two (two
# chunks started at once may reach the queue lock either way), the
# smallest one in the second half.
started="$(for d in .batch/npveval/chunk-*; do printf '%s %s\n' "$(stat -c %.6Y "$d/NETSYN")" "${d##*chunk-}"; done | sort -n | cut -d' ' -f2)"
largest="$(sort -k4,4gr chunks | head -n 1 | awk '{ print $2 "-" $3 }')"
smallest="$(sort -k4,4g chunks | head -n 1 | awk '{ print $2 "-" $3 }')"
at() { printf '%s\n' "$started" | grep -nxF -- "$1" | cut -d: -f1; }
[ "$(at "$largest")" -le 2 ] && [ "$(at "$smallest")" -gt $(($(wc -l <chunks) / 2)) ] \
  || fail "the chunks started in the order $(echo $started): $largest not among the first, $smallest not among the last"

# A limit the machine's memory does not hold twice over: no more than
# --jobs processes, each on its threads, as where the cores are not shared.
machine_mb=$(($(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo) / 1024))
rm -rf .batch threads Results.csv*
echo "0 0" >count
"$batch" "$work/bin/npveval" --instances 1-30 --memory "$machine_mb" --jobs 2 --threads 3 2>big.err \
  || { cat big.err >&2; fail "the batch at a limit of the machine's memory"; }
[ "$(sort -u threads)" = 3 ] || fail "at a limit of the machine's memory the chunks ran on $(sort -u threads | tr '\n' ' ')threads, not on 3"
grep -q "at most" big.err && fail "more processes than --jobs at a limit of the machine's memory: $(cat big.err)"

sequential="$(sequential_run "$npveval" 1 30 512)"
[ "$(without_times Results.csv)" = "$(without_times "$sequential")" ] || fail "the batch's rows differ from a single process"

# Costs of an earlier version, without build and evaluation per instance:
# the chunks run on the batch's threads, and the rows are the same.
rm -rf .batch Results.csv*
"$batch" "$npveval" --instances 1-30 --memory 512 --jobs 2 --threads 2 --list-chunks >/dev/null
awk '{ print $1, $2, $3 }' .batch/npveval/costs >costs.old && mv costs.old .batch/npveval/costs
"$batch" "$npveval" --instances 1-30 --memory 512 --jobs 2 --threads 2 2>old.err || { cat old.err >&2; fail "the batch of an earlier plan"; }
[ "$(without_times Results.csv)" = "$(without_times "$sequential")" ] || fail "the earlier plan's rows differ from a single process"
echo "batch cores passed"
