# An interrupted batch resumes: a rerun leaves the finished chunks alone,
# keeps the rows the unfinished one had finished and goes on at its first
# instance without a row; the interruption leaves no merged file behind, is
# in the run record, and lets go of every lock before the batch returns.
# While the file hang exists, the chunk of instances 7-9 writes the row of
# instance 7 and then hangs in its program until the batch is stopped.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 12
cd "$work"
# The program as the batch sees it, writing down the instance each run
# starts at: in the chunk of 7-9 it runs instance 7 and then becomes a sleep
# under the program's process id, recorded in hanging.pid.
mkdir wrapped
cat >wrapped/npveval <<EOF
#!/usr/bin/env bash
read -r memory; read -r first
[ -z "\$first" ] || echo "\$first" >>"$work/starts"
if [ "\$first" -ge 7 ] && [ "\$first" -le 8 ] && [ -e "$work/hang" ]; then
  [ "\$first" -gt 7 ] || printf '%s\n7\n' "\$memory" | "$npveval" --last 7 "\${@:3}"
  echo \$\$ >"$work/hanging.pid"
  exec sleep 600
fi
printf '%s\n%s\n' "\$memory" "\$first" | exec "$npveval" "\$@"
EOF
chmod +x wrapped/npveval
: >hang
run=("$batch" "$work/wrapped/npveval" --instances 1-12 --memory 100 --jobs 2 --chunk-size 3 --progress 1)

"${run[@]}" 2>first.err &
pid=$!
for ((i = 0; i < 600; i++)); do
  n=0
  for c in 1-3 4-6 10-12; do [ ! -f ".batch/npveval/chunk-$c/finished" ] || n=$((n + 1)); done
  [ "$n" -lt 3 ] || break
  sleep 0.1
done
[ "$n" -eq 3 ] || { kill "$pid"; fail "the chunks beside the hanging one did not finish"; }
# The progress names the instance the hanging chunk is on. An earlier line
# may name it too, before the last chunk beside it is counted: wait for the
# line that counts all three (slowly, on a loaded machine).
line='^batch: 10/12 instances done, elapsed [0-9:]*, remaining [^;]*; running: 8 of 7-9$'
for ((i = 0; i < 300; i++)); do grep -q "$line" first.err && break; sleep 0.1; done
grep -q "$line" first.err || { kill "$pid"; cat first.err >&2; fail "no progress line with the running chunk"; }
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 143 ] || fail "interrupted batch: exit status $rc"
grep -q '^batch: interrupted; rerun the same command to resume$' first.err || fail "no interruption notice"
[ ! -e Results.csv ] || fail "an interrupted batch wrote Results.csv"
if compgen -G 'Results.csv.tmp.*' >/dev/null; then fail "temporary file left"; fi
# The program in the hanging chunk was stopped too (a zombie that no one
# has reaped yet counts as stopped). Its state is read once a look: a
# zombie reaped between two reads must not count as running.
running() {
  local state
  state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
hanging="$(cat hanging.pid)"
alive=1
for ((i = 0; i < 100; i++)); do
  running "$hanging" || { alive=0; break; }
  sleep 0.1
done
if [ "$alive" -eq 1 ]; then
  ps -o pid,ppid,pgid,stat,args -p "$hanging" >&2 || true
  fail "the hanging program outlived the batch by 10 s"
fi
[ ! -f .batch/npveval/chunk-7-9/finished ] || fail "the interrupted chunk counts as finished"
# The run record has the batch's line, with its status.
[ "$(tail -n 1 Results.runs | cut -f 5,6,11,12)" = "$(printf '1\t12\t143\t0')" ] \
  || { cat Results.runs >&2; fail "no run record of the interrupted batch"; }

for c in 1-3 4-6 10-12; do : >".batch/npveval/chunk-$c/untouched"; done

# A different batch is refused while this one is unfinished.
rc=0
"$batch" "$work/wrapped/npveval" --instances 1-12 --memory 50 --jobs 2 2>other.err || rc=$?
[ "$rc" -eq 2 ] || fail "a different batch over an unfinished one: exit status $rc"
grep -q 'unfinished batch (instances 1-12, memory 100, discount rate 0.04, chunk size 3)' other.err \
  || fail "no refusal message"
# So is one at another discount rate; the same rate written otherwise is the same batch.
rc=0
"$batch" "$work/wrapped/npveval" --instances 1-12 --memory 100 --jobs 2 --discount-rate 0.05 2>other.err || rc=$?
[ "$rc" -eq 2 ] || fail "a batch at another rate over an unfinished one: exit status $rc"

# Ctrl-C at a terminal: INT to the batch and everything it started. The
# batch returns only once none of them holds a lock, so the same command
# typed at once goes on. (A background job ignores INT; perl gives it back.)
rm -f hanging.pid starts
perl -e '$SIG{INT} = "DEFAULT"; setpgrp(0, 0); exec @ARGV' -- "${run[@]}" 2>third.err &
pid=$!
for ((i = 0; i < 600; i++)); do [ ! -s hanging.pid ] || break; sleep 0.1; done
[ -s hanging.pid ] || { kill -- "-$pid"; fail "the resumed chunk did not start"; }
[ "$(cat starts)" = 8 ] || { kill -- "-$pid"; fail "the interrupted chunk started at $(cat starts), not at 8, its first instance without a row"; }
grep -qxF 'batch: kept 1 checked row of 1 unfinished chunk; each goes on at the first instance without one' third.err \
  || { kill -- "-$pid"; cat third.err >&2; fail "no word of the rows kept"; }
kill -INT -- "-$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 130 ] || { cat third.err >&2; fail "batch stopped by Ctrl-C: exit status $rc"; }
grep -q '^batch: interrupted; rerun the same command to resume$' third.err || fail "no interruption notice after Ctrl-C"
[ "$(tail -n 1 Results.runs | cut -f 11,12)" = "$(printf '130\t0')" ] || fail "no run record of the batch stopped by Ctrl-C"

rm hang starts
rc=0
"${run[@]}" --discount-rate 4e-2 2>second.err || rc=$?
[ "$rc" -eq 0 ] || { cat second.err >&2; fail "resumed batch: exit status $rc"; }
grep -q '4 chunks of up to 3, 2 at a time[^,]*, 3 already finished' second.err || fail "resume did not see the 3 finished chunks"
[ "$(cat starts)" = 8 ] || fail "the resumed chunk started at $(cat starts), not at 8"
for c in 1-3 4-6 10-12; do
  [ -f ".batch/npveval/chunk-$c/untouched" ] || fail "finished chunk $c was redone"
done
[ -f .batch/npveval/chunk-7-9/finished ] || fail "the interrupted chunk did not finish on resume"
grep -q '^batch: 12/12 instances done' second.err || fail "progress does not count the earlier chunks"
diff <(without_times "$(sequential_run "$npveval" 1 12 100)") <(without_times Results.csv) >&2 \
  || fail "resumed rows differ from a sequential run"
[ "$(header_count Results.csv)" -eq 1 ] || fail "header not exactly once"

# --restart redoes everything.
"${run[@]}" --restart 2>third.err || fail "restart failed"
grep -q '0 already finished' third.err || fail "restart kept finished chunks"
[ ! -f .batch/npveval/chunk-1-3/untouched ] || fail "restart kept chunk 1-3"
echo "batch resume passed"
