# scripts/plot-results draws PNG files from a batch's rows, leaving out
# "NA" and, on the log scales, values that are not positive (times of 0
# have a tick of their own).
. "$(dirname "$0")/lib.sh"
command -v gnuplot >/dev/null || { echo "gnuplot is not installed: skipped"; exit 77; }
plot="$repo/scripts/plot-results"
npveval="$(absolute "$1")"
make_workdir
cd "$work"
# gnuplot warns of a series without points; nothing but the summary line
# may reach stderr.
quiet() { if grep -v '^plot-results: ' plot.err >&2; then fail "$1: gnuplot complained"; fi; }

header='N , INSTANCE , # UDC , # COMBINATIONS , # OUTGOING LINKS , MAX # PARALLEL ACTIVITIES , AVG # PARALLEL ACTIVITIES , # DOUBLE LINKS , NPV , MAX MEMORY (ABSOLUTE) , MAX MEMORY (1) , MAX MEMORY (2) , AVG MEMORY , MAX # UDC IN MEMORY , AVG # UDC IN MEMORY , UDC CPU TIME , NPV CPU TIME , NPV (ENU) , CPU TIME (ENU) '
# Rows as npveval writes them: evaluated ones, one over the memory limit
# (NA for the NPV and its time), N up to 10 with the enumeration fields.
{
  printf '%s\n' "$header"
  printf '10, 1, 12, 40, 20, 3, 1.5, 0, 151.25, 0.000305176, 0.0001, 0.0001 , 5e-05, 4, 2.5, 0.001, 0.002, 0, 0\n'
  printf '20, 2, 80, 900, 150, 6, 2.75, 1, 98.5, 0.00686646, 0.002, 0.002 , 0.001, 9, 3.25, 0.01, 0.05, NA, NA\n'
  printf '40, 3, 900, 1.5e+07, 2000, 14, 5.5, 3, NA, 114.441, 40, 40 , 12, 30, 8.5, 0.5, NA, NA, NA\n'
  printf '40, 4, 700, 0, 1500, 12, 5.25, 2, 123.5, 0, 0, 0 , -nan, 25, -nan, 0.4, 1.5, NA, NA\n'
} >npveval.csv
"$plot" npveval.csv "out dir//" 2>plot.err || { cat plot.err >&2; fail "plot-results failed"; }
quiet npveval.csv
for f in combinations memory times time-per-combination npv; do
  [ "$(head -c 4 "out dir/$f.png" | tail -c 3)" = PNG ] || fail "$f.png is not a PNG file"
done
[ "$(cat plot.err)" = "plot-results: 4 rows plotted into out dir/: combinations.png memory.png times.png time-per-combination.png npv.png" ] ||
  fail "summary line: $(cat plot.err)"

# netprofile's NPV is always 0: no NPV plot. The default place is plots/
# beside the file.
sed 's/, 151.25, /, 0, /; s/, 98.5, /, 0, /; s/, 123.5, /, 0, /' npveval.csv >netprofile.csv
"$plot" netprofile.csv 2>plot.err || fail "plot-results on netprofile rows failed"
[ -f plots/combinations.png ] && [ -f plots/times.png ] || fail "plots/ beside the file"
[ ! -e plots/npv.png ] || fail "an NPV plot of zeros"
quiet netprofile.csv

# With no positive combinations or memory there is nothing for the log
# scales (gnuplot would stop on an empty plot), while the times are drawn.
awk -F', ' 'NR == 1 { print; next } { $4 = 0; $10 = 0; $11 = 0; $12 = "0 "; $13 = 0; print }' OFS=', ' npveval.csv >zeros.csv
"$plot" zeros.csv zeros 2>plot.err || { cat plot.err >&2; fail "plot-results on zero combinations failed"; }
[ -f zeros/times.png ] && [ ! -e zeros/combinations.png ] && [ ! -e zeros/memory.png ] || fail "plots of zero combinations"
quiet zeros.csv

# Rows as the programs write them while every figure is 0 or NA: the
# evaluation-time series has no point and is left out of times.png.
{
  printf '%s\n' "$header"
  printf '10, 1, 0, 0, 0, 0, -nan, 0, NA, 0, 0, 0 , -nan, 0, -nan, 0, NA, 0, 0\n'
  printf '11, 2, 0, 0, 0, 0, -nan, 0, NA, 0, 0, 0 , -nan, 0, -nan, 0.001, NA, NA, NA\n'
} >blank.csv
"$plot" blank.csv blank 2>plot.err || { cat plot.err >&2; fail "plot-results on blank rows failed"; }
[ "$(ls blank)" = times.png ] || fail "plots of blank rows: $(ls blank)"
quiet blank.csv

# A real run of small instances, whose times are nearly all 0: every plot
# is drawn, the times on the zero tick, and gnuplot finds no empty range.
write_instances 1 6
csv="$(sequential_run "$npveval" 1 6 4096)"
"$plot" "$csv" real 2>plot.err || { cat plot.err >&2; fail "plot-results on a real run failed"; }
[ "$(ls real | paste -sd' ')" = "combinations.png memory.png npv.png time-per-combination.png times.png" ] ||
  fail "plots of a real run: $(ls real)"
quiet "a real run"

# What the plots say, read from the script gnuplot is given: every title
# names the program, the limit, the rate and the range; the memory plot
# draws the limit; the instances over it (instance 3 here) are marked on
# every plot, each series with a shape of its own.
mkdir wrap
real_gnuplot="$(command -v gnuplot)"
# The wrapper keeps the script and the data file it names.
printf '#!/bin/sh
if [ -f "$1" ]; then
  cp "$1" "%s/last.gp"
  data="$(sed -n "s/^data = '"'"'\\(.*\\)'"'"'\$/\\1/p" "$1")"
  cp "$data" "%s/last.dat"
fi
exec "%s" "$@"
' "$work" "$work" "$real_gnuplot" >wrap/gnuplot
chmod +x wrap/gnuplot
PATH="$work/wrap:$PATH" "$plot" --memory 4096 npveval.csv titled 2>plot.err || { cat plot.err >&2; fail "plot-results --memory"; }
[ "$(grep -c "^set title .*npveval, memory limit 4096 MB, discount rate not recorded, instances 1–4}'" last.gp)" -eq 5 ] \
  || { grep '^set title' last.gp >&2; fail "titles of five plots"; }
grep -q "^plot .*4096 with lines .*title 'memory limit (4096 MB)'" last.gp || fail "no limit line on the memory plot"
[ "$(grep '^plot ' last.gp | grep -c 'over the memory limit')" -eq 5 ] || fail "over-limit marks missing from some plot"
memory_plot="$(grep "^plot .*all combinations" last.gp)"
[ "$(grep -o "pointtype [0-9]*" <<<"$memory_plot" | sort -u | wc -l)" -eq 4 ] || fail "memory series told apart by colour only"
! grep -q 'format y "%g"' <<<"$(grep -A30 'memory.png' last.gp | grep -m1 -B30 '^plot ')" || fail "memory plot not in powers of ten"
# The NPV plot: the NPVs on their axis, and instance 3, which has none, in
# a labelled strip of its own below it (a mark among the values would read
# as one), both on the same N axis.
npv_part="$(sed -n "/npv.png'/,/^unset multiplot/p" last.gp)"
[ "$(grep -c '^plot ' <<<"$npv_part")" -eq 2 ] && grep -q '^set multiplot' <<<"$npv_part" || fail "NPV plot and its strip"
grep -q '^plot data using 1:8 with points' <<<"$(grep '^plot ' <<<"$npv_part" | head -n 1)" || fail "NPVs in the upper panel"
strip="$(sed -n '/^unset title/,/^plot /p' <<<"$npv_part")"
grep -q '^set yrange \[0:1\]' <<<"$strip" && grep -qF 'set ylabel "over the\nmemory limit"' <<<"$strip" \
  && grep -q '^plot data using 1:15 with points' <<<"$strip" || { printf '%s\n' "$npv_part" >&2; fail "the strip of instances over the limit"; }
[ "$(grep -c '^set xrange \[9:41\]' <<<"$npv_part")" -eq 1 ] || fail "the panels' N axis"
# In the data: the mark's height in the strip for instance 3 alone, and no NPV for it.
[ "$(awk '!/^#/ { print $8 "/" $15 }' last.dat | paste -sd' ')" = "151.25/? 98.5/? ?/0.5 123.5/?" ] \
  || { cat last.dat >&2; fail "NPV and strip columns of the data"; }
# A second instance of N 40 over the limit stands apart from the first.
{ cat npveval.csv; grep '^40, 3, ' npveval.csv | sed 's/^40, 3, /40, 5, /'; } >two-over.csv
PATH="$work/wrap:$PATH" "$plot" two-over.csv two-over 2>plot.err || { cat plot.err >&2; fail "plot-results, two over the limit"; }
[ "$(awk '!/^#/ && $15 != "?" { print $15 }' last.dat | paste -sd' ')" = "0.5 0.3" ] || { cat last.dat >&2; fail "two marks of one N on one spot"; }
# From the run record beside the file, when no option says otherwise.
mkdir recorded && cp netprofile.csv recorded/Results.csv
printf 'start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\thost\texit_status\trows_written\n' >recorded/Results.runs
printf 't0\tt1\tnetprofile\tv1\t1\t4\t8\t1\th\t1\t4\n' >>recorded/Results.runs
PATH="$work/wrap:$PATH" "$plot" recorded/Results.csv 2>plot.err || { cat plot.err >&2; fail "plot-results with a run record"; }
grep -q "^set title .*netprofile v1, memory limit 8 MB, instances 1–4}'" last.gp || { grep '^set title' last.gp >&2; fail "title from Results.runs"; }
# Without either, the program is told from the NPVs and the limit left out.
PATH="$work/wrap:$PATH" "$plot" netprofile.csv untold 2>plot.err || fail "plot-results without a record"
grep -q "^set title .*netprofile, memory limit not recorded, instances 1–4}'" last.gp || fail "title without a record"
! grep -q 'with lines' last.gp || fail "a limit line without a limit"

# A file without rows is refused.
printf '%s\n' "$header" >empty.csv
rc=0
"$plot" empty.csv 2>plot.err || rc=$?
[ "$rc" -eq 1 ] && grep -q 'no result rows' plot.err || fail "a file without rows"
echo "plot results passed"
