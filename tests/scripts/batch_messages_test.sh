# What the batch says and the status it ends with when something is wrong,
# case by case: the memory limit and the rate take what the programs take,
# a row is checked field by field, a damaged plan or a lost finished marker
# is named, a name that would break a line is quoted, no other tool's
# message reaches stderr, the run record keeps the host name in its field
# and the rate as given, and a folder the batch cannot write ends it with
# its own status.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 6
cd "$work"
# No line of stderr but the batch's own.
only_batch_lines() {
  if grep -v '^batch: ' "$1" >&2; then fail "$2: a line that is not the batch's own"; fi
}

# ---- the memory limit and the rate: the programs are the judges ------------
# A word the program takes (exit status 1 at the end of its batch, 0 for
# --print-header) the batch takes too; one it refuses (2), the batch refuses.
for memory in 0 00 4096 0004096 1000000000 2147483647 2147483648 99999999999 -5 +5 4096MB 1e3 ""; do
  program=0 batch_rc=0
  printf '%s\n1\n' "$memory" | "$npveval" --last 1 >/dev/null 2>&1 || program=$?
  "$batch" "$npveval" --instances 1-2 --memory "$memory" --list-chunks --restart >/dev/null 2>limit.err || batch_rc=$?
  case "$program $batch_rc" in
    "1 0") ;;
    "2 2") grep -qF "batch: --memory needs a whole number of MB from 0 to 2147483647, not \"$memory\"" limit.err \
      || [ -z "$memory" ] || { cat limit.err >&2; fail "memory $memory: refused without the reason"; } ;;
    *) fail "memory \"$memory\": the program ends with $program, the batch with $batch_rc" ;;
  esac
done
# A refused word is quoted as the programs quote it: odd bytes as \xNN, "
# and \ escaped, cut to 40 bytes.
long="$(printf 'x%.0s' {1..50})"
for word in $'a\x01b' 'q"uote' 'back\slash' $'\xff\xfe' "$long" "é"; do
  program_says="$(printf '%s\n1\n' "$word" | "$npveval" --last 1 2>&1 >/dev/null | sed -n 's/^The memory limit must be .*, not //p' || true)"
  batch_rc=0
  "$batch" "$npveval" --instances 1-2 --memory "$word" --list-chunks 2>quote.err || batch_rc=$?
  [ "$batch_rc" -eq 2 ] && [ -n "$program_says" ] \
    && [ "$(sed -n 's/^batch: --memory needs .*, not //p' quote.err)" = "$program_says" ] \
    || { cat quote.err >&2; fail "memory $(printf '%q' "$word"): not quoted as the program quotes it ($program_says)"; }
done
for rate in 0.05 +0.05 .5 5. 5e-2 1E-2 00.04 1e-310 1e400 1e-400 -0.05 0 0x1p-3 inf nan " 0.05" "0.05 " 1e 5e+ +-5; do
  program=0 batch_rc=0
  "$npveval" --discount-rate "$rate" --print-header >/dev/null 2>&1 || program=$?
  "$batch" "$npveval" --instances 1-2 --memory 100 --discount-rate "$rate" --list-chunks --restart >/dev/null 2>rate.err \
    || batch_rc=$?
  case "$program $batch_rc" in
    "0 0") ;;
    "2 2") grep -qF "batch: --discount-rate needs a positive number, not \"$rate\"" rate.err \
      || { cat rate.err >&2; fail "rate $rate: refused without the reason"; } ;;
    *) fail "rate \"$rate\": the program ends with $program, the batch with $batch_rc" ;;
  esac
done
rm -rf .batch

# ---- the run record: the rate as the programs take it, the host in one field
mkdir fake-host
printf '#!/bin/sh\nprintf "evil\\thost\\nx\\n"\n' >fake-host/hostname
chmod +x fake-host/hostname
# The files' digest as the reference gives its recipe.
files_digest="$(for n in 1 2; do printf 'Pat%d.dat %s\n' $n "$(sha256sum <NETSYN/Pat$n.dat | cut -c1-64)"; done |
  sha256sum | cut -c1-64)"
for rate in "0.041234567891 0.041234567891" "4e-2 0.04" "+.5 0.5"; do
  read -r given written <<<"$rate"
  PATH="$work/fake-host:$PATH" "$batch" "$npveval" --instances 1-2 --memory 100 --discount-rate "$given" --restart \
    2>record.err || { cat record.err >&2; fail "the batch at rate $given"; }
  IFS=$'\t' read -ra fields < <(tail -n 1 Results.runs)
  [ "${#fields[@]}" -eq 14 ] && [ "${fields[8]}" = "$written" ] && [ "${fields[9]}" = "evil host x" ] \
    && [ "${fields[12]}" = "1-2" ] && [ "${fields[13]}" = "$files_digest" ] \
    || { cat Results.runs >&2; fail "the run record at rate $given"; }
  [ "$(tail -n +2 Results.runs | awk -F'\t' 'NF != 14' | wc -l)" -eq 0 ] || fail "a record line split"
done
# A record of the older layout (12 fields) is moved aside, not appended to.
printf 'start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\tdiscount_rate\thost\texit_status\trows_written\nold\n' >Results.runs
cp Results.runs older.runs
"$batch" "$npveval" --instances 1-2 --memory 100 --restart 2>record.err || { cat record.err >&2; fail "the batch over an older record"; }
grep -qx 'batch: Results.runs: the earlier file, of another layout, was moved aside to Results.runs.1' record.err \
  || { cat record.err >&2; fail "no word of the older record moved aside"; }
cmp -s older.runs Results.runs.1 || fail "the older record was not kept whole"
[ "$(wc -l <Results.runs)" -eq 2 ] && [ "$(awk -F'\t' 'NR == 2 { print NF }' Results.runs)" -eq 14 ] \
  || { cat Results.runs >&2; fail "the record after an older one"; }
rm -f older.runs Results.runs.1
rm -rf .batch Results.*

# ---- rows checked field by field ------------------------------------------
run=("$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 --chunk-size 3)
"${run[@]}" 2>first.err || { cat first.err >&2; fail "the first batch"; }
expected="$(without_times Results.csv)"
npv="$(results_field NPV)" npv_time="$(results_field 'NPV CPU TIME')" enu="$(results_field 'NPV (ENU)')"
combos="$(results_field '# COMBINATIONS')"
# field number (or - for a change of the whole line), its new text
changes=("$npv|abc" "-|CR" "$combos|1.5" "$combos|-3" "$npv|NA" "$npv_time|NA" "$enu|NA" "$npv| 1" "$npv|inf"
  "-|two blanks")
for change in "${changes[@]}"; do
  field="${change%%|*}" text="${change#*|}"
  file=.batch/npveval/chunk-4-6/Results.csv
  cp "$file" saved.csv
  case "$field" in
    -) case "$text" in
         CR) sed -i 's/$/\r/' "$file" ;;
         "two blanks") sed -i '1s/, /,  /' "$file" ;;
       esac ;;
    *) awk -v at="$field" -v text="$text" 'BEGIN { FS = OFS = "," } NR == 1 { $at = (at > 1 ? " " : "") text } { print }' \
         saved.csv >"$file" ;;
  esac
  rc=0
  "${run[@]}" --merge-only 2>check.err || rc=$?
  [ "$rc" -eq 1 ] && grep -qF "chunk 2 (instances 4-6) stopped at instance 4: its rows do not match instances 4-6" check.err \
    || { cat check.err >&2; fail "a row with field $field changed to \"$text\": exit status $rc"; }
  only_batch_lines check.err "field $field changed to \"$text\""
  "${run[@]}" 2>redo.err || { cat redo.err >&2; fail "field $field changed to \"$text\": the rerun"; }
  [ "$expected" = "$(without_times Results.csv)" ] || fail "field $field changed to \"$text\": rows after the rerun"
  rm -f Results.csv.[1-9]*
done

# ---- a damaged plan, a lost finished marker --------------------------------
rm .batch/npveval/chunk-4-6/finished
rc=0
"${run[@]}" --merge-only 2>marker.err || rc=$?
[ "$rc" -eq 1 ] && grep -qxF "batch:   chunk 2 (instances 4-6) stopped at instance 6: all its rows are there, but it was not marked finished (a rerun checks them and marks it); log: .batch/npveval/chunk-4-6/console.log, .batch/npveval/chunk-4-6/stderr.log" \
  marker.err || { cat marker.err >&2; fail "a lost finished marker: exit status $rc"; }
: >.batch/npveval/chunk-4-6/untouched
"${run[@]}" 2>marker.err || { cat marker.err >&2; fail "a lost finished marker: the rerun"; }
[ -f .batch/npveval/chunk-4-6/finished ] && [ -f .batch/npveval/chunk-4-6/untouched ] \
  && [ "$(cat .batch/npveval/chunk-4-6/exit-status)" = 1 ] || fail "a lost finished marker: the chunk was not just marked"
"$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 --restart --list-chunks >/dev/null
cp .batch/npveval/plan plan.saved
# what is changed in the plan; what the refusal says is wrong with it
plans=("5d|no chunk holds instances 1-1"
  '$d|no chunk holds instances 6-6'
  "6d|no chunk holds instances 2-2"
  "6s/chunk 2/chunk 3/|its chunk line 2 is numbered 3"
  "6s/ [0-9]*-/ 1-/|chunk 2 (1-2) does not start at instance 2"
  "6s/ [^ ]*\$/ x/|its chunk line 2 is not \"chunk 2 A-B COST\"")
for p in "${plans[@]}"; do
  edit="${p%%|*}" wrong="${p#*|}"
  sed "$edit" plan.saved >.batch/npveval/plan
  # The plan's own chunk lines of the range 1-6, each instance alone.
  [ "$(grep -c '^chunk ' plan.saved)" -eq 6 ] || { cat plan.saved >&2; fail "the plan of 1-6 is not one instance a chunk"; }
  rc=0
  "$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 2>plan.err || rc=$?
  [ "$rc" -eq 2 ] && grep -qxF "batch: the plan .batch/npveval/plan of instances 1-6 is damaged: $wrong; restore it, or add --restart to discard the batch" \
    plan.err || { cat .batch/npveval/plan plan.err >&2; fail "plan edited by $edit: exit status $rc"; }
done
rm -rf .batch Results.*

# ---- names that would break a line; no other tool's message ---------------
mkdir "odd"$'\n'"folder"
ln -s ../NETSYN "odd"$'\n'"folder/NETSYN"
mkdir -p "odd"$'\n'"folder/.batch/npveval"
exec 7>"odd"$'\n'"folder/.batch/npveval/lock"
flock 7
rc=0
(cd "odd"$'\n'"folder" && "$batch" "$npveval" --instances 1-6 --memory 100) 2>odd.err || rc=$?
exec 7>&-
[ "$rc" -eq 2 ] && grep -qxF "batch: another scripts/batch run of npveval is using .batch/npveval in \"${work//\\/\\\\}/odd\\x0afolder\"; wait for it to end" odd.err \
  || { cat odd.err >&2; fail "the lock's message in a folder with a line end in its name: exit status $rc"; }
for output in $'a\nb.csv' -x.csv; do
  rc=0
  "$batch" "$npveval" --instances 1-6 --memory 100 --jobs 2 --output "$output" --restart 2>output.err || rc=$?
  [ "$rc" -eq 0 ] || { cat output.err >&2; fail "--output $output: exit status $rc"; }
  only_batch_lines output.err "--output $output"
  shown="$output"
  [ "$output" = -x.csv ] || shown='"a\x0ab.csv"'
  grep -qxF "batch: merged 6 rows of instances 1-6 into $shown" output.err || { cat output.err >&2; fail "--output $output: the merge's line"; }
  diff <(printf '%s\n' "$expected") <(without_times "./$output") >&2 || fail "--output $output: rows"
done

# ---- a folder the batch cannot write, a disk that fills -------------------
# A mount namespace of its own (as root, or as the root of a user namespace)
# for a small tmpfs.
namespace=(unshare -m)
"${namespace[@]}" true 2>/dev/null || namespace=(unshare -rm)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "no mount namespace here: the read-only folder and the full disk are not tried"
else
  mkdir wrapped
  printf '#!/usr/bin/env bash\n[ "$1" = --print-header ] || cat /dev/zero >"$FILLER" 2>/dev/null\nexec "%s" "$@"\n' "$npveval" \
    >wrapped/npveval
  chmod +x wrapped/npveval
  mkdir disk
  # where; how it is made unwritable; the program; the reason
  disks=("read-only|ro|$npveval|Read-only file system" "full|fill|$work/wrapped/npveval|No space left on device")
  for d in "${disks[@]}"; do
    IFS='|' read -r what how program reason <<<"$d"
    rc=0
    "${namespace[@]}" bash -c '
      mount -t tmpfs -o size=256k tmpfs disk && ln -s ../NETSYN disk/NETSYN || exit 99
      [ "$1" != ro ] || mount -o remount,ro disk || exit 99
      cd disk && FILLER="$PWD/filler" "$2" "$3" --instances 1-6 --memory 100 --jobs 2 --chunk-size 3' \
      - "$how" "$batch" "$program" 2>disk.err || rc=$?
    [ "$rc" -ne 99 ] || { echo "tmpfs cannot be mounted here: the $what folder is not tried"; continue; }
    [ "$rc" -eq 4 ] && grep -qxF "batch: the batch's files cannot be written in $work/disk/.batch/npveval ($reason); nothing more was run or merged: free some space or run where you may write, then rerun the same command" \
      disk.err || { cat disk.err >&2; fail "a $what folder: exit status $rc"; }
    only_batch_lines disk.err "a $what folder"
    if grep -q 'interrupted before it ended' disk.err; then fail "a $what folder: a chunk said to be interrupted"; fi
  done
fi
echo "batch messages passed"
