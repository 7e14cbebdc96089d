# scripts/summarize and scripts/plot-results trace each row to the run that
# wrote it (Results.runs) and say, in one line a field, when the runs
# differ; their headings name what the runs were. The runs are real: three
# in one folder, at rates 0.04 and 0.1, then netprofile.
. "$(dirname "$0")/lib.sh"
summarize="$repo/scripts/summarize"
plot="$repo/scripts/plot-results"
npveval="$(absolute "$1")"
netprofile="$(absolute "$2")"
PATH="$(dirname "$npveval"):$PATH"
make_workdir
cd "$work"
write_instances 1 6
version="$("$npveval" --version | cut -d' ' -f2)"

mkdir mixed && ln -s ../NETSYN mixed/NETSYN
# program first last rate: one run in the folder, as a user would type it.
run() { (cd "$1" && printf '4096\n%s\n' "$3" | "$2" --last "$4" --discount-rate "$5" >/dev/null 2>&1) || true; }
run mixed "$npveval" 1 2 0.04
run mixed "$npveval" 3 4 0.1
run mixed "$netprofile" 5 6 0.04
[ "$(grep -c . mixed/Results.runs)" -eq 4 ] || fail "three runs, three lines of Results.runs"

# Gnuplot, when there, behind a wrapper that keeps the script and the data.
gnuplot=""
if real="$(command -v gnuplot)"; then
  gnuplot=1
  mkdir wrap
  printf '#!/bin/sh
if [ -f "$1" ]; then
  cp "$1" "%s/last.gp"
  cp "$(sed -n "s/^data = '"'"'\\(.*\\)'"'"'\\$/\\1/p" "$1")" "%s/last.dat"
fi
exec "%s" "$@"
' "$work" "$work" "$real" >wrap/gnuplot
  chmod +x wrap/gnuplot
fi

programs="the rows come from runs of different programs: npveval for instances 1-4; netprofile for instances 5-6"
rates="the rows come from runs of different discount rates: 0.04 for instances 1-2; 0.1 for instances 3-4"
older="Results.runs has lines without the instances field (an older layout): each is taken to have written the rows of first_instance..last_instance"
heading="npveval and netprofile $version, memory limit 4096 MB, discount rates 0.04 and 0.1"
# name | setup in a copy of the folder | the lines on stderr, joined by "+"
# (each after "summarize: " or "plot-results: ") | the heading ("-": none
# from summarize, not checked for the plot)
cases=(
  "three runs||$programs+$rates|$heading"
  "older layout|cut -f 1-12 Results.runs >r && mv r Results.runs|$older+$programs+$rates|$heading"
  "no run record|rm Results.runs||-"
  "a run's line missing|sed -i 3d Results.runs|no line of Results.runs covers the rows of instances 3-4: their run is not known+the rows come from runs of different programs: npveval for instances 1-2; netprofile for instances 5-6|npveval and netprofile $version, memory limit 4096 MB, discount rate 0.04"
  "a row repeated by a later run|run . \"\$npveval\" 3 3 0.2|$programs+the rows come from runs of different discount rates: 0.04 for instances 1-2; 0.1 for instances 3-4; 0.2 for instance 3|npveval and netprofile $version, memory limit 4096 MB, discount rates 0.04, 0.1 and 0.2"
  "other versions and limits|awk -F'\t' -v OFS='\t' 'NR == 3 { \$4 = \"0.9.0\" } NR == 4 { \$7 = 2048 } { print }' Results.runs >r && mv r Results.runs|$programs+the rows come from runs of different versions: $version for instances 1-2,5-6; 0.9.0 for instances 3-4+the rows come from runs of different memory limits: 4096 MB for instances 1-4; 2048 MB for instances 5-6+$rates|npveval and netprofile, versions $version and 0.9.0, memory limits 4096 and 2048 MB, discount rates 0.04 and 0.1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name setup lines want_heading <<<"$c"
  rm -rf case && cp -r mixed case
  (cd case && eval "$setup")
  rc=0
  "$summarize" case/Results.csv >out.txt 2>err.txt || rc=$?
  expected="$(printf '%s' "$lines" | tr '+' '\n' | sed 's/^/summarize: /')"
  [ "$rc" -eq 0 ] && [ "$(cat err.txt)" = "$expected" ] || { cat err.txt >&2; fail "$name: summarize's messages"; }
  first="$(head -n 1 out.txt)"
  if [ "$want_heading" = - ]; then [ "${first#*N  instances}" != "$first" ] || fail "$name: a heading without a run record"
  else [ "$first" = "$want_heading" ] || fail "$name: summarize's heading: $first"; fi
  [ -n "$gnuplot" ] || continue
  PATH="$work/wrap:$PATH" "$plot" case/Results.csv case/plots 2>err.txt || { cat err.txt >&2; fail "$name: plot-results"; }
  [ "$(grep -v ' rows plotted into ' err.txt)" = "$(sed 's/^summarize: /plot-results: /' <<<"$expected")" ] \
    || { cat err.txt >&2; fail "$name: plot-results' messages"; }
  # A long heading is broken in two lines; joined again, it is the same.
  joint="}'.\"\\n\".'{/*0.85 " titles="$(grep '^set title' last.gp)"
  [ "$want_heading" = - ] || [ "$(grep -c "^set title .*{/\*0.85 $want_heading, instances 1–6}'\$" <<<"${titles//"$joint"/, }")" -eq 5 ] \
    || { printf '%s\n' "$titles" >&2; fail "$name: the plot titles"; }
  grep -o '{/\*0.85 [^}]*}' <<<"$titles" | awk 'length > 110 { exit 1 }' || { printf '%s\n' "$titles" >&2; fail "$name: a title line too long"; }
done

# netprofile's NPVs (0, never computed) are left out of the means and of
# the NPV plot: the mean is that of instances 1-4 alone.
npv_at=$(results_field NPV) instance_at=$(results_field INSTANCE)
mean="$(awk -F', ' -v npv="$npv_at" -v inst="$instance_at" '$inst + 0 >= 1 && $inst + 0 <= 4 { s += $npv; n++ } END { printf "%.2f", s / n }' mixed/Results.csv)"
"$summarize" mixed/Results.csv 2>/dev/null | awk -v mean="$mean" '$1 == "all" { found = 1; if ($5 != mean) exit 1 } END { exit !found }' \
  || fail "the mean NPV is not that of npveval's rows ($mean)"
if [ -n "$gnuplot" ]; then
  PATH="$work/wrap:$PATH" "$plot" mixed/Results.csv mixed/plots 2>/dev/null
  [ "$(awk '!/^#/ && $8 != "?"' last.dat | wc -l)" -eq 4 ] || { cat last.dat >&2; fail "netprofile's zeros in the NPV plot"; }
fi
echo "results runs: ok (${#cases[@]} cases)"
