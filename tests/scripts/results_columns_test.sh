# The scripts find the columns of Results.csv by their names in the header
# that --print-header gives: the helper agrees with a plain split of the
# header, and with two columns added (one in front, one in the middle, so
# that every column read moves) compare-runs and plot-results read the
# same rows the same way.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
make_workdir
cd "$work"
write_instances 1 6
csv="$(sequential_run "$npveval" 1 6 4096)"

. "$repo/scripts/lib/results-columns.sh"
at=0
while read -r name; do
  at=$((at + 1))
  results_columns "$results_header" place="$name" && [ "$place" -eq "$at" ] \
    || fail "column \"$name\" is not found at $at"
done < <(results_fields)
[ "$results_fields" -eq "$at" ] && [ "$at" -gt 2 ] || fail "field count $results_fields, not $at"
if results_columns "$results_header" place=INSTANCE place="NO SUCH COLUMN"; then fail "a missing column was found"; fi
[ "$results_missing" = "NO SUCH COLUMN" ] || fail "the missing column is not named: $results_missing"

# The same file with the columns EXTRA and MIDDLE added, and npveval
# stand-ins that print the header of each layout.
moved() {
  awk -F', ' -v OFS=', ' -v header="$results_header" -v doubles="$(results_field '# DOUBLE LINKS')" '
    $0 == header { sub(/# DOUBLE LINKS , /, "# DOUBLE LINKS , MIDDLE , "); print "EXTRA , " $0; next }
    { $doubles = $doubles ", 5"; print "7, " $0 }' "$1"
}
mkdir -p stub/moved
moved_header="$(moved <(printf '%s\n' "$results_header"))"
[ "$moved_header" != "$results_header" ] && [[ "$moved_header" == *"MIDDLE , NPV , "* ]] || fail "the moved header: $moved_header"
printf '#!/bin/sh\n[ "$1" = --print-header ] || exit 2\ncat <<"HEADER"\n%s\nHEADER\n' "$moved_header" >stub/moved/npveval
chmod +x stub/moved/npveval

# compare-runs: rows paired by instance, times found by name. The moved
# report is the first with the NPV's field number moved by two.
npv="$(results_field NPV)"
edit='FNR == 1 { print; next } $inst == 2 { next } $inst == 5 { $npv = $npv "1" } { for (i in t) if ($t[i] != "NA") $t[i] = "9.99"; print }'
times="$(results_field 'UDC CPU TIME') $(results_field 'NPV CPU TIME') $(results_field 'CPU TIME (ENU)')"
mkdir "a" "b" "moved a" "moved b"
cp "$csv" a/Results.csv
awk -F', ' -v OFS=', ' -v inst="$(results_field INSTANCE)" -v npv="$npv" -v times="$times" \
  'BEGIN { split(times, t, " ") } '"$edit" a/Results.csv >b/Results.csv
moved a/Results.csv >"moved a/Results.csv"
moved b/Results.csv >"moved b/Results.csv"
rc=0
PATH="$(dirname "$npveval"):$PATH" "$repo/scripts/compare-runs" a b >report || rc=$?
[ "$rc" -eq 1 ] && grep -q "field $npv: " report && grep -q 'no row of instance 2,' report \
  || { cat report >&2; fail "compare-runs on the first layout: status $rc"; }
rc=0
PATH="$work/stub/moved:$PATH" "$repo/scripts/compare-runs" "moved a" "moved b" >moved.report || rc=$?
[ "$rc" -eq 1 ] && [ "$(cat moved.report)" = "$(sed "s/field $npv: /field $((npv + 2)): /; s/\\(a\\|b\\)\\/Results/moved &/g" report)" ] \
  || { cat report moved.report >&2; fail "compare-runs on the moved columns: status $rc"; }

# plot-results: the points it hands gnuplot are the same for both layouts.
if command -v gnuplot >/dev/null; then
  mkdir wrap
  printf '#!/bin/sh\ndata="$(sed -n "s/^data = '"'"'\\(.*\\)'"'"'$/\\1/p" "$1")"\ncp "$data" "%s/points.$TAG"\nexec "%s" "$@"\n' \
    "$work" "$(command -v gnuplot)" >wrap/gnuplot
  chmod +x wrap/gnuplot
  TAG=first PATH="$work/wrap:$(dirname "$npveval"):$PATH" "$repo/scripts/plot-results" a/Results.csv plots-a 2>plot.err \
    || { cat plot.err >&2; fail "plot-results on the first layout"; }
  TAG=moved PATH="$work/wrap:$work/stub/moved:$PATH" "$repo/scripts/plot-results" "moved a/Results.csv" plots-b 2>plot.err \
    || { cat plot.err >&2; fail "plot-results on the moved columns"; }
  [ "$(wc -l <points.first)" -eq 7 ] && cmp -s points.first points.moved \
    || { diff points.first points.moved >&2; fail "plot-results reads the moved columns otherwise"; }
  [ "$(ls plots-a)" = "$(ls plots-b)" ] || fail "other plots from the moved columns: $(ls plots-b)"
else
  echo "gnuplot is not installed: plot-results not tried"
fi
echo "results columns: ok"
