#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/install-deps.sh

Installs the Debian packages the project needs with apt-get (through sudo
when not run as root), only those that are missing. NPV_EXTRA_PACKAGES in
the environment adds packages (blank-separated). Exit status 2 on bad usage.
USAGE
}
case "$#:${1:-}" in
  0:) ;;
  1:--help | 1:-h) usage; exit 0 ;;
  *) printf 'install-deps.sh: unexpected arguments: %s\n' "$*" >&2; usage >&2; exit 2 ;;
esac

# parallel runs the chunks of scripts/batch; gnuplot-nox draws scripts/plot-results;
# python3 runs the test of the README's recipe for reading Results.csv;
# libtbb-dev is the thread scheduler of the evaluation.
packages=(cmake make g++ libgtest-dev libbenchmark-dev libtbb-dev parallel gnuplot-nox python3)
# Callers may ask for more, e.g. the fuzz run's clang.
read -r -a extra <<<"${NPV_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
  # Any gnuplot flavour already installed will do for the plots.
  if [ "$p" = gnuplot-nox ] && command -v gnuplot >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
run_root=()
[ "$(id -u)" -eq 0 ] || run_root=(sudo)
"${run_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q
DEBIAN_FRONTEND=noninteractive "${run_root[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
