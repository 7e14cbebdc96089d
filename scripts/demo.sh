#!/usr/bin/env bash
# Quick start: builds the programs, generates a sample batch (instances 1 to
# 20, 10 to 20 real activities) in a fresh working directory, runs npveval and
# then netprofile on it, and ends with a short summary of each run and the
# commands to try next. The result lines stay in each run's console log.
#   scripts/demo.sh [WORKDIR]   (default: work/demo-<date>-<time> in the clone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# WORKDIR is taken from where the demo is started.
work=${1:-"$root/work/demo-$(date +%Y%m%d-%H%M%S)"}
case "$work" in /*) ;; *) work="$PWD/$work" ;; esac
cd "$root"

if [ -e "$work" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "demo: $work exists and is not empty; name a fresh directory" >&2
  exit 2
fi

scripts/install-deps.sh
echo "demo: building npveval, netprofile and netgen in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target npveval netprofile netgen >/dev/null

mkdir -p "$work"
work=$(cd "$work" && pwd)
first=1 last=20 memory_mb=4096
build/tools/netgen --out "$work/NETSYN" --first "$first" --count $((last - first + 1)) \
  --activities 10-20 --seed 2026 >/dev/null

# Prints "ROWS WITHIN OVER HEADERS" of a Results.csv: the rows, those with
# an NPV field (within the memory limit) and those with NA there (over it),
# and the number of header lines.
tally() {
  awk -F', ' '
    index($0, "N , INSTANCE ,") == 1 { headers++; next }
    { rows++; if ($9 == "NA") over++; else within++ }
    END { printf "%d %d %d %d\n", rows, within, over, headers }' "$1"
}

# Paths inside the clone are shown from its top, where the next commands run.
shown() { case "$1" in "$root"/*) printf '%s' "${1#"$root"/}" ;; *) printf '%s' "$1" ;; esac; }

summary=()
for program in npveval netprofile; do
  dir="$work/$program"
  mkdir -p "$dir"
  ln -s ../NETSYN "$dir/NETSYN"
  echo "demo: $program on instances $first to $last, memory limit $memory_mb MB"
  status=0
  start=$(date +%s%N)
  (cd "$dir" && printf '%s\n%s\n' "$memory_mb" "$first" |
    "$root/build/$program" --last "$last" >console.log 2>stderr.log) || status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  # A finished batch ends with status 1 and "End of batch; exit application".
  if [ "$status" -ne 1 ]; then
    echo "demo: $program stopped early (exit status $status):" >&2
    cat "$dir/stderr.log" >&2
    echo "demo: its console output is in $dir/console.log" >&2
    exit 1
  fi
  read -r rows within over headers < <(tally "$dir/Results.csv")
  # netprofile counts every instance but evaluates none.
  if [ "$program" = npveval ]; then counts="$within evaluated, $over over the memory limit"
  else counts="$within within the memory limit, $over over it"; fi
  summary+=("$(printf '%-11s %d instances done: %s; %d.%02d s\n' \
    "$program" "$rows" "$counts" $((elapsed / 1000)) $((elapsed % 1000 / 10)))")
  summary+=("$(printf '            results:     %s (%d header line, %d rows)\n' "$(shown "$dir/Results.csv")" "$headers" "$rows")")
  summary+=("$(printf '            console log: %s\n' "$(shown "$dir/console.log")")")
done

cat <<EOF

Demo done: instances $first to $last (10 to 20 real activities), memory limit $memory_mb MB.
$(printf '%s\n' "${summary[@]}")

The console logs hold each instance's result lines; README.md explains them
and the columns of Results.csv.

Next, from $root:
  scripts/plot-results $(shown "$work/npveval/Results.csv")
      PNG plots of the demo's rows, into $(shown "$work/npveval/plots")
  mkdir -p work/default && cd work/default && ../../build/tools/netgen
      the default set: NETSYN/Pat1.dat to Pat1050.dat, 10 to 120 real activities
  printf '$memory_mb\\n1\\n' | ../../build/npveval --last 100 >console.log
      (in work/default) instances 1 to 100 in one process, into Results.csv
  ../../scripts/batch npveval --instances 1-100 --memory $memory_mb --jobs 4
      (in work/default) the same in 4 processes, merged into Results.csv
EOF
