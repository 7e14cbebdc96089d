#!/usr/bin/env bash
# Fuzzes the two targets with libFuzzer; see usage below.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/fuzz.sh [SECONDS]

Fuzzes two targets, each for SECONDS (a whole number, default 60):
  fuzz_instance  the instance reader, the action model and the network builder;
  fuzz_pipeline  the whole pipeline on small accepted networks, its counts
                 and expected NPV against the brute-force programme.
Builds with clang and libFuzzer in build-fuzz/ (installing clang when it is
missing), runs from the seed corpus in tests/fuzz/corpus and keeps what each
target learns in build-fuzz/corpus-<target>. A finding is written as
build-fuzz/crash-* (or leak-*, timeout-*, oom-*) and the script exits
non-zero; keep the input as a regression file in tests/fuzz/corpus once it
is fixed. Exit status 2 on bad usage.
USAGE
}

seconds=60
case "$#:${1:-}" in
  0:) ;;
  1:--help | 1:-h) usage; exit 0 ;;
  1:*)
    [[ "$1" =~ ^[0-9]{1,9}$ ]] && [ "$((10#$1))" -ge 1 ] \
      || { printf 'fuzz.sh: SECONDS must be a whole number of seconds from 1, not "%s"\n' "$1" >&2; usage >&2; exit 2; }
    seconds=$((10#$1)) ;;
  *) printf 'fuzz.sh: unexpected arguments: %s\n' "$*" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

NPV_EXTRA_PACKAGES="clang libclang-rt-dev" scripts/install-deps.sh
clangxx=$(command -v clang++ || command -v clang++-14)

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNPV_FUZZ=ON -DNPV_TESTS=OFF -DNPV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_instance fuzz_pipeline >/dev/null

cd build-fuzz
for target in instance pipeline; do
  mkdir -p "corpus-$target"
  echo "fuzz_$target for $seconds s"
  "./fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "corpus-$target" ../tests/fuzz/corpus
done
