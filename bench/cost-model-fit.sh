#!/usr/bin/env bash
# How well the batch's cost estimates (a .batch/PROGRAM/costs file made
# before the run, from the instance files alone) predict the build plus
# evaluation times that a finished run's Results.csv holds.
#
#   bench/cost-model-fit.sh RESULTS.CSV COSTS [A-B [THREADS]]
#
# The time of an instance is, as in the costs, its build time plus its
# evaluation time over THREADS, the --threads the costs were made with
# (default 1). Prints, for the instances A..B (default: all in both) whose
# time is at least 10 ms (the clock counts whole milliseconds): R² of the
# log time against the log estimate once both are scaled to the same total
# (the batch scales its estimates too), and the spread of the ratio
# estimate / time over blocks of 20 consecutive instances, which is what the
# chunks and the time left add up.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$repo/scripts/lib/results-columns.sh"
header="$("$repo/build/npveval" --print-header </dev/null)"
results_columns "$header" at=INSTANCE build="UDC CPU TIME" npv="NPV CPU TIME"
range="${3:-1-65535}"
awk -v at="$at" -v build="$build" -v npv="$npv" -v lo="${range%-*}" -v hi="${range#*-}" -v threads="${4:-1}" '
  FNR == NR { est[$1] = $2; next }
  {
    gsub(/ , /, ", "); n = split($0, f, ", "); i = f[at] + 0
    if (f[at] !~ /^ *[0-9]+$/ || i < lo || i > hi || !(i in est)) next
    t[i] = f[build] + (f[npv] == "NA" ? 0 : f[npv] / threads); tt += t[i]; te += est[i]
  }
  END {
    for (i in t) if (t[i] >= 0.01) { y[++m] = log(t[i]); x[m] = log(est[i] * tt / te); my += y[m] }
    my /= m
    for (k = 1; k <= m; k++) { ss += (y[k] - my) ^ 2; se += (y[k] - x[k]) ^ 2 }
    printf "instances %d, timed %d: R2 of log time %.2f, residual sd %.2f\n", length(t), m, 1 - se / ss, sqrt(se / m)
    for (i = lo; i <= hi; i += 20) {
      a = b = 0
      for (k = i; k < i + 20; k++) if (k in t) { a += t[k]; b += est[k] * tt / te }
      if (a > 0.01 * tt * 20 / length(t)) r[++nb] = b / a
    }
    # Insertion sort of the block ratios for their quartiles.
    for (k = 2; k <= nb; k++) { v = r[k]; for (j = k - 1; j >= 1 && r[j] > v; j--) r[j + 1] = r[j]; r[j + 1] = v }
    printf "blocks of 20 (%d): estimate / time min %.2f, quartiles %.2f %.2f %.2f, max %.2f\n", nb, r[1],
      r[int(nb / 4) + 1], r[int(nb / 2) + 1], r[int(3 * nb / 4) + 1], r[nb]
  }' "$2" "$1"
