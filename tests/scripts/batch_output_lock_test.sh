# One writer of an output at a time: a batch holds the lock the programs
# take beside their Results.csv, whatever the program and from whichever
# folder; a lock file that cannot serve refuses the batch; and nothing a
# batch starts keeps a lock once the batch is gone, however it ended.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
netprofile="$(absolute "$2")"
make_workdir
write_instances 1 6
cd "$work"

# Programs that wait for the file "go" before they start a batch (the
# header they print at once), and record their process ids in started.
mkdir held
for p in npveval; do
  cat >"held/$p" <<WRAPPER
#!/usr/bin/env bash
[ "\$1" != --print-header ] || exec "${!p}" "\$@"
echo \$\$ >>"$work/started"
while [ ! -e "$work/go" ]; do [ -d "$work" ] || exit 1; sleep 0.05; done
exec "${!p}" "\$@"
WRAPPER
  chmod +x "held/$p"
done
held_run=("$batch" "$work/held/npveval" --instances 1-6 --memory 100 --jobs 2 --chunk-size 3)
wait_started() {
  for ((i = 0; i < 600; i++)); do [ ! -s started ] || return 0; sleep 0.05; done
  fail "the held batch did not start"
}
pid=""
give_up() {
  touch go
  if [ -n "$pid" ]; then wait "$pid" || true; fi
  fail "$@"
}
busy="another run is writing Results.csv (it holds Results.csv.lock); wait for it to end"

"${held_run[@]}" 2>first.err &
pid=$!
wait_started
# Beside it: a batch of the other program, one from another folder onto the
# same output, and a plain program run in the folder are all refused.
mkdir other && ln -s ../NETSYN other/NETSYN
attempts=("netprofile batch|$batch $netprofile --instances 1-6 --memory 100|.|batch: $busy"
  "batch from another folder|$batch $npveval --instances 1-6 --memory 100 --output ../Results.csv|other|batch: another run is writing ../Results.csv (it holds ../Results.csv.lock); wait for it to end"
  "plain npveval|$npveval --last 2|.|Another run is writing Results.csv in")
for attempt in "${attempts[@]}"; do
  IFS='|' read -r what command where message <<<"$attempt"
  rc=0
  (cd "$where" && printf '100\n1\n' | $command) >attempt.out 2>attempt.err || rc=$?
  [ "$rc" -eq 2 ] || { cat attempt.err >&2; give_up "$what beside a running batch: exit status $rc"; }
  grep -qF "$message" attempt.err || { cat attempt.err >&2; give_up "$what: no refusal"; }
done
[ ! -e Results.csv ] && [ ! -e other/.batch/npveval/plan ] || give_up "a refused run left files"
touch go
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] || { cat first.err >&2; fail "the first batch: exit status $rc"; }

# While a program writes Results.csv, a merge into it is refused.
mkfifo answers
(cd . && "$npveval" --last 2 <answers >plain.out 2>plain.err) &
plain=$!
exec 7>answers
for ((i = 0; i < 200; i++)); do [ ! -s plain.out ] || break; sleep 0.05; done
cp Results.csv before.csv
rc=0
"${held_run[@]}" --merge-only 2>merge.err || rc=$?
exec 7>&-
wait "$plain" || true
[ "$rc" -eq 2 ] && grep -qxF "batch: $busy" merge.err || { cat merge.err >&2; fail "merge beside a program: exit status $rc"; }
cmp -s before.csv Results.csv || fail "a refused merge changed Results.csv"

# A batch ended by a signal leaves no lock held: neither its progress
# watcher nor its chunks outlive it holding one.
running() { [ -e "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
for signal in KILL HUP; do
  rm -f go started
  "${held_run[@]}" --restart --progress 1 2>signal.err &
  pid=$!
  wait_started
  kill -"$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  free=0
  for ((i = 0; i < 100; i++)); do
    if flock -n .batch/npveval/lock true && flock -n Results.csv.lock true; then free=1; break; fi
    sleep 0.1
  done
  [ "$free" -eq 1 ] || fail "$signal: a lock is still held after the batch ended"
  for p in $(cat started); do
    for ((i = 0; i < 50; i++)); do running "$p" || break; sleep 0.1; done
    if running "$p"; then fail "$signal: chunk program $p outlived the batch"; fi
  done
  touch go
  rc=0
  "${held_run[@]}" 2>after.err || rc=$?
  [ "$rc" -eq 0 ] || { cat after.err >&2; fail "$signal: a rerun after the batch ended: exit status $rc"; }
done

# A lock file that cannot serve refuses the batch, naming it.
rm -rf .batch
for lock in Results.csv.lock .batch/npveval/lock; do
  for kind in directory "symbolic link"; do
    mkdir -p .batch/npveval
    rm -rf "$lock"
    case "$kind" in
      directory) mkdir "$lock"; reason="is not a regular file" ;;
      "symbolic link") ln -s elsewhere "$lock"; reason="is a symbolic link" ;;
    esac
    rc=0
    "$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 2>lock.err || rc=$?
    [ "$rc" -eq 2 ] && grep -qxF "batch: the lock file $lock $reason; remove it or run elsewhere" lock.err \
      || { cat lock.err >&2; fail "$lock as a $kind: exit status $rc"; }
    [ ! -e elsewhere ] || fail "$lock: the link was followed"
    rm -rf "$lock"
  done
done
# Where the file system refuses locks (here a flock that says so) the batch
# goes on after a warning.
mkdir nolocks
printf '#!/bin/sh\necho "flock: $3: No locks available" >&2\nexit 1\n' >nolocks/flock
chmod +x nolocks/flock
rc=0
PATH="$work/nolocks:$PATH" "$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 --restart 2>nolocks.err || rc=$?
[ "$rc" -eq 0 ] || { cat nolocks.err >&2; fail "without locks: exit status $rc"; }
grep -qxF "batch: warning: Results.csv.lock cannot be locked (No locks available); make sure no other run uses it" \
  nolocks.err || { cat nolocks.err >&2; fail "without locks: no warning"; }
echo "batch output lock passed"
