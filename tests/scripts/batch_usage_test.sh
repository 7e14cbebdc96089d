# Bad command lines are refused with exit status 2 and a message, before
# anything runs or any state is written; PROGRAM is found on PATH.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
write_instances 1 3
cd "$work"

"$batch" --help | grep -q '^Usage: scripts/batch PROGRAM --instances A-B --memory MB' || fail "--help"

ok=(--instances 1-3 --memory 100 --jobs 2)
# expected message, then the arguments
cases=(
  "PROGRAM (npveval or netprofile) is missing|--instances 1-3 --memory 100"
  "--instances A-B is missing|PROGRAM --memory 100"
  "--memory MB is missing|PROGRAM --instances 1-3"
  "--instances needs A-B, not \"3-\"|PROGRAM --instances 3- --memory 100"
  "--instances needs 1 <= A <= B <= 65535, not \"3-2\"|PROGRAM --instances 3-2 --memory 100"
  "--instances needs 1 <= A <= B <= 65535, not \"0-2\"|PROGRAM --instances 0-2 --memory 100"
  "--instances needs 1 <= A <= B <= 65535, not \"1-65536\"|PROGRAM --instances 1-65536 --memory 100"
  "--memory needs a whole number of MB from 0 to 2147483647, not \"-5\"|PROGRAM --instances 1-3 --memory -5"
  "--jobs needs a positive number, not \"0\"|PROGRAM ${ok[*]} --jobs 0"
  "--chunk-size needs a positive number or \"planned\", not \"x\"|PROGRAM ${ok[*]} --chunk-size x"
  "--discount-rate needs a positive number, not \"0\"|PROGRAM ${ok[*]} --discount-rate 0"
  "--discount-rate needs a positive number, not \"inf\"|PROGRAM ${ok[*]} --discount-rate inf"
  "--discount-rate needs a positive number, not \"-1\"|PROGRAM ${ok[*]} --discount-rate -1"
  "--chunk needs a chunk number from 1 to 3, not \"4\"|PROGRAM ${ok[*]} --chunk-size 1 --chunk 4"
  "unknown option \"--bogus\"|PROGRAM ${ok[*]} --bogus"
  "--jobs needs a value|PROGRAM --instances 1-3 --memory 100 --jobs"
  "PROGRAM must be npveval or netprofile, not \"true\"|TRUE ${ok[*]}"
  "cannot find the program \"nosuchprogram\" (neither on PATH nor in build/)|nosuchprogram ${ok[*]}"
  "--sshlogin goes with a plain run only|PROGRAM ${ok[*]} --sshlogin : --merge-only"
  "no batch of npveval in .batch/npveval to merge|PROGRAM ${ok[*]} --merge-only"
  "--restart does not go with --chunk or --merge-only|PROGRAM ${ok[*]} --merge-only --restart"
)
for c in "${cases[@]}"; do
  message="${c%%|*}"
  read -ra words <<<"${c#*|}"
  args=()
  for w in "${words[@]}"; do
    case "$w" in PROGRAM) args+=("$npveval") ;; TRUE) args+=("$(type -P true)") ;; *) args+=("$w") ;; esac
  done
  rc=0
  "$batch" "${args[@]}" >out.txt 2>err.txt || rc=$?
  [ "$rc" -eq 2 ] || fail "exit status $rc for: ${c#*|}"
  grep -qxF "batch: $message" err.txt || { cat err.txt >&2; fail "message for: ${c#*|}"; }
  [ ! -e .batch ] && [ ! -e Results.csv ] || fail "state written for: ${c#*|}"
done

# No NETSYN/ here.
mkdir elsewhere
rc=0
(cd elsewhere && "$batch" "$npveval" "${ok[@]}") 2>err.txt || rc=$?
[ "$rc" -eq 2 ] && grep -q 'no NETSYN/ directory' err.txt || fail "a directory without NETSYN/"

# A bare name is looked up on PATH.
PATH="$(dirname "$npveval"):$PATH" "$batch" npveval "${ok[@]}" 2>err.txt || { cat err.txt >&2; fail "npveval on PATH"; }
[ "$(without_times Results.csv | wc -l)" -eq 3 ] || fail "rows of the run found on PATH"
echo "batch usage: ${#cases[@]} refusals passed"
