#!/usr/bin/env bash
# Quick start: builds the programs, generates a sample batch in a fresh
# working directory, runs npveval and then netprofile on it, and ends with a
# table of npveval's rows, a short summary of each run and the commands to
# try next. The result lines stay in each run's console log.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/demo.sh [WORKDIR]

Installs what is missing, builds npveval, netprofile and netgen in build/,
generates a sample batch (instances 1 to 20, 10 to 20 real activities) into
WORKDIR (a fresh or empty directory; default work/demo-<date>-<time> in the
clone; a relative WORKDIR is taken from where the demo starts), runs npveval
and then netprofile on it with a memory limit of 4096 MB, and ends with a
table of npveval's rows, a summary of each run and the commands to try next.
NPV_DEMO_BUILD=DIR in the environment uses the programs already built in
DIR (npveval, netprofile, tools/netgen) and skips the installation and the
build. Exit status: 0 done, 1 a run stopped early, 2 bad usage or a
WORKDIR that is not empty.
USAGE
}

case "$#:${1:-}" in
  0: | 1:?*) ;;
  *) printf 'demo: unexpected arguments: %s\n' "$*" >&2; usage >&2; exit 2 ;;
esac
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  -*) printf 'demo: unknown option "%s"\n' "$1" >&2; usage >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
# WORKDIR is taken from where the demo is started.
work=${1:-"$root/work/demo-$(date +%Y%m%d-%H%M%S)"}
case "$work" in /*) ;; *) work="$PWD/$work" ;; esac
build="${NPV_DEMO_BUILD:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
cd "$root"

if [ -e "$work" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "demo: $work exists and is not empty; name a fresh directory" >&2
  exit 2
fi

if [ -z "${NPV_DEMO_BUILD:-}" ]; then
  scripts/install-deps.sh
  echo "demo: building npveval, netprofile and netgen in build/"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$(nproc)" --target npveval netprofile netgen >/dev/null
fi

# The columns of Results.csv, by their names in the header the program prints.
header="$("$build/npveval" --print-header </dev/null)" \
  || { echo "demo: $build/npveval does not print its results header" >&2; exit 1; }
. "$root/scripts/lib/results-columns.sh"
results_columns "$header" c_n=N c_instance=INSTANCE c_ptgs="# UDC" c_combinations="# COMBINATIONS" c_npv=NPV \
  c_npv_time="NPV CPU TIME" \
  || { echo "demo: the results header has no column \"$results_missing\"" >&2; exit 1; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
first=1 last=20 memory_mb=4096
"$build/tools/netgen" --out "$work/NETSYN" --first "$first" --count $((last - first + 1)) \
  --activities 10-20 --span "$first-$last" --seed 2026 >/dev/null

# Prints "ROWS WITHIN OVER HEADERS" of a Results.csv: the rows, those with
# an NPV field (within the memory limit) and those with NA there (over it),
# and the number of header lines.
tally() {
  awk -v header="$header" -v npv="$c_npv" '
    $0 == header { headers++; next }
    { gsub(/ , /, ", "); split($0, f, ", "); rows++; if (f[npv] == "NA") over++; else within++ }
    END { printf "%d %d %d %d\n", rows, within, over, headers }' "$1"
}

# Paths inside the clone are shown from its top, where the next commands run.
shown() { case "$1" in "$root"/*) printf '%s' "${1#"$root"/}" ;; *) printf '%s' "$1" ;; esac; }

# The rows of a Results.csv as a table: instance, real activities, PTGs,
# combinations, NPV and T_NPV as the file has them (NA: over the limit).
table() {
  awk -v header="$header" -v columns="$c_instance $c_n $c_ptgs $c_combinations $c_npv $c_npv_time" '
    BEGIN { printf "  %8s %10s %6s %12s %10s %8s\n", "instance", "activities", "PTGs", "combinations", "NPV", "T_NPV(s)"
            split(columns, c, " ") }
    $0 == header { next }
    { gsub(/ , /, ", "); split($0, f, ", ")
      printf "  %8s %10s %6s %12s %10s %8s\n", f[c[1]], f[c[2]], f[c[3]], f[c[4]], f[c[5]], f[c[6]] }' "$1"
}

summary=()
for program in npveval netprofile; do
  dir="$work/$program"
  mkdir -p "$dir"
  ln -s ../NETSYN "$dir/NETSYN"
  echo "demo: $program on instances $first to $last, memory limit $memory_mb MB"
  status=0
  start=$(date +%s%N)
  (cd "$dir" && printf '%s\n%s\n' "$memory_mb" "$first" |
    "$build/$program" --last "$last" >console.log 2>stderr.log) || status=$?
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
  summary+=("$(printf '            run record:  %s (program, version, limit, threads, how it ended)\n' "$(shown "$dir/Results.runs")")")
done

printf '\nnpveval on the demo (%s; NA: over the memory limit):\n' "$(shown "$work/npveval/Results.csv")"
table "$work/npveval/Results.csv"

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
