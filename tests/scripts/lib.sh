# Helpers shared by the script tests; sourced, not run.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
batch="$repo/scripts/batch"

# The tests change directory, so program paths are made absolute first.
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }

# netgen, built beside the npveval at $1: its path in $netgen, or the test
# is skipped.
netgen_beside() {
  netgen="$(dirname "$1")/tools/netgen"
  [ -x "$netgen" ] || { echo "netgen not built beside npveval; skipped"; exit 77; }
}

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# A fresh working directory, removed on exit. Its name holds a blank so
# that every unquoted path shows up.
make_workdir() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/npv script test.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/NETSYN"
}

# Writes NETSYN/Pat<k>.dat for k = $1..$2 below $work: a random network of
# 3 to 10 real activities drawn from seed k. Successors are numbered above
# their activity; real activities without a predecessor follow the start
# dummy, those without a successor precede the end dummy.
write_instances() {
  local k
  for ((k = $1; k <= $2; k++)); do
    awk -v seed="$k" 'BEGIN {
      srand(seed)
      r = 3 + int(rand() * 8); n = r + 2
      for (i = 2; i < n; i++) {
        for (j = i + 1; j < n; j++) if (rand() < 0.3) { succ[i] = succ[i] " " j; cnt[i]++; pred[j] = 1 }
        if (!pred[i]) { succ[1] = succ[1] " " i; cnt[1]++ }
      }
      print n
      for (i = 1; i <= n; i++) {
        if (i > 1 && i < n && !cnt[i]) { succ[i] = " " n; cnt[i] = 1 }
        dur = (i == 1 || i == n) ? 0 : 1 + int(rand() * 9)
        cash = (i == n) ? 100 : (i == 1) ? 0 : int(rand() * 61) - 30
        print dur, cash, cnt[i] + 0 succ[i]
      }
    }' >"$work/NETSYN/Pat$k.dat"
  done
}

# Runs PROGRAM once over instances A..B in a fresh directory beside the
# batch, as a user would, and prints the path of its Results.csv.
# Options after the memory limit go to the program.
sequential_run() {
  local program="$1" a="$2" b="$3" memory="$4" dir rc=0
  shift 4
  dir="$work/sequential-$(basename "$program")-$a-$b-$#"
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s ../NETSYN "$dir/NETSYN"
  (cd "$dir" && "$program" --last "$b" "$@" <<<"$memory"$'\n'"$a" >console.log 2>stderr.log) || rc=$?
  [ "$rc" -eq 1 ] || fail "sequential $program $a-$b ended with status $rc"
  printf '%s\n' "$dir/Results.csv"
}

# The results header and its field names as npveval prints them (the
# first argument of every script test is npveval). Row fields are split at
# "," and trimmed, so " , " before field 13 needs no care.
results_header="$("$1" --print-header </dev/null)" || fail "cannot get the results header from $1 --print-header"
results_fields() { awk -F',' -v header="$results_header" 'BEGIN { n = split(header, f, ","); for (i = 1; i <= n; i++) { gsub(/^ +| +$/, "", f[i]); print f[i] } }'; }
# The position (from 1) of the field named $1.
results_field() {
  local at
  at="$(results_fields | grep -nxF -- "$1" | cut -d: -f1)"
  [ -n "$at" ] || fail "no field \"$1\" in the results header"
  printf '%s\n' "$at"
}

# The rows of a Results.csv without the time fields (UDC CPU TIME, NPV CPU
# TIME and the enumeration's CPU TIME (ENU)), which differ from run to run;
# each is found by its name in the header.
without_times() {
  awk -F',' -v header="$results_header" 'BEGIN {
      n = split(header, names, ",")
      for (i = 1; i <= n; i++) {
        name = names[i]; gsub(/^ +| +$/, "", name)
        if (name == "UDC CPU TIME" || name == "NPV CPU TIME" || name == "CPU TIME (ENU)") time[i] = 1
      }
    }
    $0 != header {
      n = split($0, f, ","); line = ""
      for (i = 1; i <= n; i++) line = line (i > 1 ? "," : "") ((i in time) ? " T" : f[i])
      print line
    }' "$1"
}

header_count() { grep -cxF -- "$results_header" "$1" || true; }
