#!/usr/bin/env bash
# Measures how far the time left that scripts/batch shows is from the time
# the batch then really took, at 10, 25, 50, 75 and 90% of its wall time, in
# three cases: a fresh batch, one resumed after an interruption, and one
# whose instances have times in an earlier Results.csv. A benchmark, not a
# test: its figures depend on the machine and its load (docs/estimate.md).
#
#   bench/estimate-error.sh NETSYN-DIR WORK-DIR A-B [BATCH-OPTION...]
#
# WORK-DIR is made if missing and links NETSYN to NETSYN-DIR; its .batch/,
# Results.csv and Results.runs are replaced. The options go to every
# scripts/batch run (say --memory 4096 --jobs 3 --threads 2); PROGRAM is
# npveval of build/. Prints one Markdown table row a case; each run's
# timed stderr is kept in WORK-DIR/CASE.err.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
netsyn="$(cd "$1" && pwd)" work="$2" range="$3"
shift 3
mkdir -p "$work"
cd "$work"
ln -sfn "$netsyn" NETSYN
batch=("$repo/scripts/batch" "$repo/build/npveval" --instances "$range" --progress 1 "$@")

# Runs the batch with options $2... and writes its stderr lines to $1, each
# after the time it came; a run refused because the last one's helpers still
# hold the lock is tried again.
timed_run() {
  local log="$1" rc
  shift
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rc=0
    "${batch[@]}" "$@" 2> >(while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$log") \
      || rc=$?
    wait
    grep -q 'is using .batch' "$log" || return "$rc"
    sleep 1
  done
  return "$rc"
}

# The errors of the estimates in timed log $1: a run starts with the line
# that counts the chunks and ends with the last "instances done" line.
errors() {
  awk '
    function secs(t,   p) { p = split(t, f, ":"); return f[1] * 3600 + f[2] * 60 + f[3] }
    / batch: [^ ]* instances [0-9]+-[0-9]+: / && !t0 { t0 = $1 }
    / instances done, / {
      n++; at[n] = $1; text[n] = "unknown"
      if (match($0, /remaining about [0-9:]+ \([0-9:]+-[0-9:]+\)/)) {
        split(substr($0, RSTART + 16, RLENGTH - 16), p, /[ ()-]+/)
        kind[n] = "range"; e[n] = secs(p[1]); lo[n] = secs(p[2]); hi[n] = secs(p[3])
      } else if (match($0, /remaining about [0-9:]+/)) {
        kind[n] = "point"; e[n] = secs(substr($0, RSTART + 16, RLENGTH - 16))
      } else if (index($0, "remaining: estimating")) kind[n] = "estimating"
      else kind[n] = ""
      end = $1
    }
    END {
      out = ""
      split("10 25 50 75 90", share, " ")
      for (s = 1; s <= 5; s++) {
        t = t0 + share[s] / 100 * (end - t0); pick = 0
        for (k = 1; k <= n; k++) if (at[k] <= t && kind[k] != "") pick = k
        if (!pick) cell = "none"
        else if (kind[pick] == "estimating") cell = "estimating"
        else {
          truth = end - at[pick]
          cell = sprintf("%+.0f%%", 100 * (e[pick] / (truth > 0.5 ? truth : 0.5) - 1))
          if (kind[pick] == "range") cell = cell (truth >= lo[pick] - 1 && truth <= hi[pick] + 1 ? " (range, in)" : " (range, out)")
        }
        out = out " | " cell
      }
      printf "%.0f s%s", end - t0, out
    }' "$1"
}

rm -rf .batch Results.csv Results.csv.* Results.runs
timed_run fresh.err || true
printf '| %s | fresh | %s |\n' "$range" "$(errors fresh.err)"

# The rows of the fresh run are the earlier times.
timed_run earlier.err --restart || true
printf '| %s | with earlier times | %s |\n' "$range" "$(errors earlier.err)"

# Interrupted once a third of the fresh run's time has passed, then resumed.
rm -rf Results.csv Results.csv.* Results.runs
stop_after="$(awk '/ instances done, / { t = $1 } NR == 1 { t0 = $1 } END { printf "%.1f", (t - t0) / 3 }' fresh.err)"
rc=0
"${batch[@]}" --restart 2>interrupted.err &
pid=$!
sleep "$stop_after"
kill -TERM "$pid"
wait "$pid" || rc=$?
timed_run resumed.err || true
printf '| %s | resumed after %s s | %s |\n' "$range" "$stop_after" "$(errors resumed.err)"
