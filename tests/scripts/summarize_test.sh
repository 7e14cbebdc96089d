# scripts/summarize: the table by N of a small hand-made Results.csv, as
# text and as CSV, with and without Baselines.csv beside it; every figure
# below is worked out by hand from the rows.
. "$(dirname "$0")/lib.sh"
summarize="$repo/scripts/summarize"
PATH="$(dirname "$(absolute "$1")"):$PATH"
make_workdir
cd "$work"

# A row with N, INSTANCE, NPV, MAX MEMORY (1) (MEM(MB)(EFF)) and NPV CPU TIME
# (T_NPV) set, each placed by its name in the header; the rest filler.
n_at=$(results_field N) instance_at=$(results_field INSTANCE) npv_at=$(results_field NPV)
memory_at=$(results_field 'MAX MEMORY (1)') time_at=$(results_field 'NPV CPU TIME')
row() {
  awk -v fields="$(results_fields | wc -l)" -v at="$n_at $instance_at $npv_at $memory_at $time_at" -v values="$*" 'BEGIN {
    split(at, place, " "); split(values, value, " ")
    for (i = 1; i <= fields; i++) field[i] = 1
    for (i = 1; i <= 5; i++) field[place[i]] = value[i]
    line = field[1]; for (i = 2; i <= fields; i++) line = line ", " field[i]
    print line
  }'
}
# N=10: three evaluated; N=12: one over the limit, two evaluated (an even
# count: the medians are means of the middle two); N=11, after N=12 in the
# file, only one over the limit.
{
  printf '%s\n' "$results_header"
  row 10 1 10 1.5 0.002
  row 10 2 20 2.25 0.004
  row 10 3 60 0.5 0.01
  row 12 4 NA 300 NA
  row 12 5 -5 100 1.5
  row 12 6 7 50 2.5
  row 11 7 NA 900 NA
} >Results.csv

text='     N  instances  evaluated  over limit  mean NPV  median NPV  median T_NPV(sec)  largest MEM(MB)(EFF)
    10          3          3           0     30.00       20.00              0.004                  2.25
    11          1          0           1        NA          NA                 NA                900.00
    12          3          2           1      1.00        1.00              2.000                300.00
   all          7          5           2     18.40       10.00              0.010                900.00'
text="$(sed 's/^   //' <<<"$text")"
csv='N,instances,evaluated,over_limit,npv_mean,npv_median,t_npv_median_sec,mem_eff_max_mb
10,3,3,0,30,20,0.004,2.25
11,1,0,1,NA,NA,NA,900
12,3,2,1,1,1,2,300'
# Gains for instances 1, 2 and 5; instance 3 has none to give (NA), 6 no
# line; the NA row 4 needs none.
baselines='instance,N,npv_optimal,npv_early_start,gain,gain_relative,t_early_start_sec,mem_early_start_mb
1,10,10,8,2,0.1,0.001,1
2,10,20,16,4,0.3,0.001,1
3,10,60,NA,NA,NA,0.001,1
5,12,-5,-6,1,0.05,0.2,4'
gain_text='     N  instances  evaluated  over limit  mean NPV  median NPV  median T_NPV(sec)  largest MEM(MB)(EFF)  mean gain  mean relative gain
    10          3          3           0     30.00       20.00              0.004                  2.25       3.00              0.2000
    11          1          0           1        NA          NA                 NA                900.00         NA                  NA
    12          3          2           1      1.00        1.00              2.000                300.00       1.00              0.0500
   all          7          5           2     18.40       10.00              0.010                900.00       2.33              0.1500'
gain_text="$(sed 's/^   //' <<<"$gain_text")"
gain_csv='N,instances,evaluated,over_limit,npv_mean,npv_median,t_npv_median_sec,mem_eff_max_mb,gain_mean,gain_relative_mean
10,3,3,0,30,20,0.004,2.25,3,0.2
11,1,0,1,NA,NA,NA,900,NA,NA
12,3,2,1,1,1,2,300,1,0.05'
no_gain='summarize: Baselines.csv has no gain for instances 3,6: the mean gain leaves them out'

# name | setup (shell, in a fresh copy of the folder) | options | status | stdout | stderr
cases=(
  "text|||0|$text|"
  "csv||--csv|0|$csv|"
  "baselines|printf '%s\n' \"\$baselines\" >Baselines.csv||0|$gain_text|$no_gain"
  "baselines, csv|printf '%s\n' \"\$baselines\" >Baselines.csv|--csv|0|$gain_csv|$no_gain"
  "appended rows without the header|sed -i 1d Results.csv|--csv|0|$csv|"
  "a line that is no result row|printf '12, 8, x\n' >>Results.csv|--csv|0|$csv|summarize: 1 line of the file is not a result row (the first: line 9) and left out"
  "a baseline file of another layout|printf 'instance,gain\n1,2\n' >Baselines.csv|--csv|0|$csv|summarize: Baselines.csv has no columns instance, gain and gain_relative: the gain is left out"
  "no rows|sed -i 2,\\\$d Results.csv||1||summarize: no result rows in the file"
)
# The README's worked example has the columns of today's table.
grep -qxF -- "$(head -n 1 <<<"$text")" "$repo/README.md" || fail "the README's example has other columns"

for c in "${cases[@]}"; do
  # The tables span lines: read up to the end of the case.
  IFS='|' read -r -d '' name setup options want out err < <(printf '%s' "$c") || true
  rm -rf case && mkdir case && cp Results.csv case/
  (cd case && eval "$setup")
  rc=0
  # shellcheck disable=SC2086
  "$summarize" $options case/Results.csv >out.txt 2>err.txt || rc=$?
  [ "$rc" -eq "$want" ] && [ "$(cat out.txt)" = "$out" ] && [ "$(cat err.txt)" = "$err" ] \
    || { cat out.txt err.txt >&2; fail "$name: status $rc (not $want), or not the expected table or message"; }
done
echo "summarize: ok (${#cases[@]} cases)"
