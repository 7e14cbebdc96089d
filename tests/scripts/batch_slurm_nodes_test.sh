# scripts/batch --slurm on a Slurm cluster of three nodes on this machine
# (tests/scripts/slurm_lib.sh): each node's slurmd in a network namespace
# and under a host name of its own, the controller in another, all on a
# bridge of a private subnet. The chunks spread over the nodes, in two job
# arrays of different memory requests; the merge job waits for both; the
# merged Results.csv equals one process's; each chunk's run record names
# the node it ran on. Needs root and namespaces; skipped, with a line,
# where they cannot be made.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/slurm_lib.sh"
npveval="$(absolute "$1")"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the three-node Slurm test makes network namespaces and runs its daemons as root; run it as root (CI does)"
NPV_EXTRA_PACKAGES="$cluster_packages" "$repo/scripts/install-deps.sh" </dev/null >&2 \
  || fail "the Slurm packages ($cluster_packages) could not be installed"
for tool in ip nsenter unshare slurmctld slurmd munged sbatch; do
  command -v "$tool" >/dev/null || skip "the three-node Slurm test needs $tool, which is not here"
done
probe="npvprobe$$"
if ! reason="$(ip netns add "$probe" 2>&1)"; then
  skip "network namespaces cannot be made here ($reason)"
fi
ip netns del "$probe"

make_workdir
finish() {
  local rc=$? left log
  trap - EXIT INT TERM
  if [ "$rc" -ne 0 ] && [ -n "$cluster" ]; then
    for log in "$cluster"/slurmctld.log "$cluster"/slurmd-node*.log; do
      [ -f "$log" ] && { echo "--- the end of ${log##*/}:"; tail -n 15 "$log"; } >&2
    done
  fi
  stop_cluster
  left="$(cluster_leftovers)"
  if [ -n "$left" ]; then
    printf 'FAIL: left behind by the cluster:\n%s\n' "$left" >&2
    rc=1
  fi
  [ -z "$cluster" ] || rm -rf "$cluster"
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_cluster 3 || fail "the cluster did not start"
printf 'Slurm %s, nodes %s\n' "$(sinfo --version)" "$(sinfo -h -N -o %N | tr '\n' ' ')"

write_instances 1 12
cd "$work"
# npveval behind a stand-in that takes a second over each chunk, so that
# every node is busy while the scheduler places the tasks.
mkdir bin
cat >bin/npveval <<EOF
#!/bin/bash
[ "\$1" = --print-header ] || sleep 1
exec $(printf '%q' "$npveval") "\$@"
EOF
chmod +x bin/npveval

# One process's rows, and an earlier output like them in which instance
# 11 has 2 million PTGs: its chunk asks for 256 MB more than the others.
mkdir one
ln -s ../NETSYN one/NETSYN
(cd one && "$npveval" --last 12 <<<$'100\n1' >console.log 2>stderr.log) || [ $? -eq 1 ] || fail "one process"
udc="$(results_field "# UDC")" at="$(results_field INSTANCE)"
awk -F', ' -v OFS=', ' -v udc="$udc" -v at="$at" -v header="$results_header" '
  $0 == header { print; next }
  { gsub(/ , /, ", "); split($0, f, ", "); if (f[at] + 0 == 11) $udc = 2000000; print }' one/Results.csv \
  | sed 's/^\(\([^,]*, \)\{11\}[^,]*\), /\1 , /' >Results.csv

"$batch" "$work/bin/npveval" --instances 1-12 --memory 100 --chunk-size 2 --slurm 2>submit.log \
  || { cat submit.log >&2; fail "the submission"; }
read -r small large merge <<<"$(sed -n 's/^batch: submitted chunks 1-5 of 6 as job \([0-9]*\) (612 MB a task), chunks 6 as job \([0-9]*\) (868 MB a task) and the merge into Results.csv as job \([0-9]*\), 1 CPU a chunk$/\1 \2 \3/p' submit.log)"
[ -n "$merge" ] || { cat submit.log >&2; fail "the submission's message"; }
scontrol -o show job "$small" | grep -qF ' MinMemoryNode=612M ' && scontrol -o show job "$large" | grep -qF ' MinMemoryNode=868M ' \
  || fail "the arrays' memory requests"
scontrol -o show job "$merge" >merge.job
grep -qF "afterany:${small}_" merge.job && grep -qF "afterany:${large}_" merge.job || { cat merge.job >&2; fail "the merge job's dependency"; }

state="$(wait_job "$merge" 90)" || fail "merge job $merge $state after 90 s"
[ "$state" = COMPLETED ] || { cat .batch/npveval/slurm-merge-"$merge".log >&2; fail "the merge job ended $state"; }
for job in "$small" "$large"; do
  [ "$(wait_job "$job" 1)" = COMPLETED ] || fail "array $job ended $(wait_job "$job" 1)"
done
grep -q 'merged 12 rows of instances 1-12 into Results.csv' .batch/npveval/slurm-merge-"$merge".log || fail "the merge log"
mkdir merged && cp Results.csv merged/
"$repo/scripts/compare-runs" one merged >&2 || fail "the merged rows differ from one process's"

# The host of each chunk's run record, and of the batch's.
host_of() { awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "host") h = i; next } { v = $h } END { print v }' "$1"; }
hosts=()
for d in .batch/npveval/chunk-*; do
  hosts+=("$(host_of "$d/Results.runs")")
  [[ "${hosts[-1]}" =~ ^node[123]$ ]] || fail "$d ran on \"${hosts[-1]}\", no node of the cluster"
done
[ "${#hosts[@]}" -eq 6 ] && [ "$(printf '%s\n' "${hosts[@]}" | sort -u | wc -l)" -eq 3 ] \
  || fail "the chunks ran on ${hosts[*]}, not on all three nodes"
[[ "$(host_of Results.runs)" =~ ^node[123]$ ]] || fail "the batch's record names $(host_of Results.runs)"

"$batch" --status npveval >status.txt || fail "--status"
grep -qxF '  chunks: 6 finished, 0 running, 0 stopped, 0 waiting' status.txt \
  && grep -qxF "  slurm: chunks' array jobs $small $large, merge job $merge, none of them queued any more" status.txt \
  || { cat status.txt >&2; fail "--status after the jobs"; }
echo "batch on a three-node Slurm cluster passed (chunks on ${hosts[*]})"
