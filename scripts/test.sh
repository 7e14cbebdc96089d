#!/usr/bin/env bash
# Installs what the build needs (only when missing), builds and runs the tests.
#   scripts/test.sh             Release build in build/
#   scripts/test.sh --sanitize  address + undefined-behaviour build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_dir=${BUILD_DIR:-build}
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  build_dir=${BUILD_DIR:-build-sanitize}
fi

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DNPV_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
