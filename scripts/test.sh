#!/usr/bin/env bash
# Installs what the build needs (only when missing), builds and runs the tests.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh [--sanitize]

Installs the Debian packages the build needs (only those missing), builds
and runs every test with CTest:
  scripts/test.sh             Release build in build/
  scripts/test.sh --sanitize  address + undefined-behaviour sanitizer build
                              in build-sanitize/
BUILD_DIR in the environment names another build directory.
Exit status: 0 when every test passed, 2 on bad usage, else the failing
step's status.
USAGE
}

sanitize=OFF
build_dir=${BUILD_DIR:-build}
case "$#:${1:-}" in
  0:) ;;
  1:--sanitize) sanitize=ON; build_dir=${BUILD_DIR:-build-sanitize} ;;
  1:--help | 1:-h) usage; exit 0 ;;
  *) printf 'test.sh: unexpected arguments: %s\n' "$*" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DNPV_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
