#!/usr/bin/env bash
# Quick start: builds the programs, generates a sample batch (instances 1031
# to 1050, 10 to 20 real activities) in a fresh working directory, runs
# npveval and then netprofile on it and shows their result lines.
#   scripts/demo.sh [WORKDIR]   (default: work/demo-<date>-<time> in the clone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target npveval netprofile netgen >/dev/null

work=${1:-"$root/work/demo-$(date +%Y%m%d-%H%M%S)"}
if [ -e "$work" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "demo: $work exists and is not empty; name a fresh directory" >&2
  exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
build/tools/netgen --out "$work/NETSYN" --first 1031 --count 20 --activities 10-20 --seed 2026 >/dev/null

memory_mb=4096
for program in npveval netprofile; do
  dir="$work/$program"
  mkdir -p "$dir"
  ln -s ../NETSYN "$dir/NETSYN"
  echo "== $program: instances 1031 to 1050, memory limit $memory_mb MB" >&2
  status=0
  (cd "$dir" && printf '%s\n1031\n' "$memory_mb" | "$root/build/$program" >console.log 2>stderr.log) || status=$?
  # A finished batch ends with status 1 and "End of batch; exit application".
  if [ "$status" -ne 1 ]; then
    echo "demo: $program stopped early (exit status $status):" >&2
    cat "$dir/stderr.log" >&2
    exit 1
  fi
  grep -E '^\[[0-9]+\]\[[0-9]+\]---' "$dir/console.log"
  echo "   console: $dir/console.log" >&2
  echo "   results: $dir/Results.csv ($(wc -l <"$dir/Results.csv") rows)" >&2
done
