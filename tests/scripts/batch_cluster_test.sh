# The cluster recipe on one machine: GNU parallel's remote mode with the
# local login ":" and the chunks run one by one with --chunk and merged with
# --merge-only give the rows of one sequential run; a Slurm submission that
# sbatch refuses halfway is undone. (A real Slurm cluster:
# batch_slurm_test.sh.)
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")" netprofile="$(absolute "$2")"
make_workdir
write_instances 1 10
cd "$work"
expected="$(sequential_run "$npveval" 1 10 100)"
same_as_sequential() {
  diff <(without_times "$expected") <(without_times "$1") >&2 || fail "$2: rows differ from a sequential run"
  [ "$(header_count "$1")" -eq 1 ] || fail "$2: header not exactly once"
}

# A merge job that sbatch refuses after taking the array (which a real
# cluster will not do on demand): the array is cancelled, nothing is left
# half submitted, and the status says so.
mkdir fake-slurm
cat >fake-slurm/sbatch <<'SBATCH'
#!/usr/bin/env bash
case " $* " in
  *" --array="*) echo 1001; exit 0 ;;
  *) echo "sbatch: error: Batch job submission failed: Job dependency problem" >&2; exit 1 ;;
esac
SBATCH
printf '#!/bin/sh\necho "$*" >>"$(dirname "$0")/cancelled"\n' >fake-slurm/scancel
chmod +x fake-slurm/sbatch fake-slurm/scancel
rc=0
PATH="$work/fake-slurm:$PATH" "$batch" "$npveval" --instances 1-10 --memory 100 --chunk-size 3 --slurm \
  2>refused.err || rc=$?
[ "$rc" -eq 2 ] || { cat refused.err >&2; fail "a refused merge job: status $rc, not 2"; }
grep -q "sbatch refused the merge job (status 1): sbatch: error: Batch job submission failed: Job dependency problem" \
  refused.err || { cat refused.err >&2; fail "sbatch's refusal is not reported"; }
[ "$(cat fake-slurm/cancelled)" = 1001 ] || fail "the array job was not cancelled"
[ ! -e .batch/npveval/slurm-jobs ] && [ ! -e .batch/npveval/plan ] || fail "a refused submission left its plan"

# GNU parallel's remote mode, with this machine's login only.
"$batch" "$npveval" --instances 1-10 --memory 100 --jobs 2 --chunk-size 4 --sshlogin : --output remote.csv \
  2>remote.err || { cat remote.err >&2; fail "--sshlogin run failed"; }
same_as_sequential remote.csv "--sshlogin :"

# The same steps by hand, as another scheduler would run them.
by_hand=("$batch" "$netprofile" --instances 2-10 --memory 100 --chunk-size 4)
[ "$("${by_hand[@]}" --list-chunks | tr '\n' ' ')" = "1 2-5 2 6-9 3 10-10 " ] || fail "--list-chunks"
for k in 3 1 2; do "${by_hand[@]}" --chunk "$k" 2>>hand.err || fail "--chunk $k"; done
"${by_hand[@]}" --merge-only --output hand.csv 2>>hand.err || fail "--merge-only"
diff <(without_times "$(sequential_run "$netprofile" 2 10 100)") <(without_times hand.csv) >&2 \
  || fail "--chunk and --merge-only: rows differ from a sequential run"
[ "$(header_count hand.csv)" -eq 1 ] || fail "--merge-only: header not exactly once"
echo "batch cluster recipe passed"
