# scripts/compare-runs: two runs agree when only their times differ, and
# any other changed byte of a row or of the console log is a difference.
. "$(dirname "$0")/lib.sh"
compare="$repo/scripts/compare-runs"
npveval=$(absolute "$1")
make_workdir
cd "$work"
write_instances 1 6

mkdir "run a" "run b"
for run in "run a" "run b"; do
  (cd "$run" && ln -s ../NETSYN NETSYN && printf '64\n1\n' | "$npveval" --last 6 >console.log 2>/dev/null) || true
done
"$compare" "run a" "run b" >out.txt || { cat out.txt >&2; fail "two runs of one build differ"; }

# Times alone changed (every time field that holds one): still the same.
awk -F', ' -v OFS=', ' -v times="$(results_field 'UDC CPU TIME') $(results_field 'NPV CPU TIME') $(results_field 'CPU TIME (ENU)')" \
  'BEGIN { split(times, t, " ") } FNR > 1 { for (i in t) if ($t[i] != "NA") $t[i] = "9.99" } { print }' \
  "run a/Results.csv" >t && mv t "run a/Results.csv"
sed -E 's/T_NPV\(sec\)\[[^]]*\]/T_NPV(sec)[7.77]/' "run a/console.log" >t && mv t "run a/console.log"
"$compare" "run a" "run b" >out.txt || { cat out.txt >&2; fail "a changed time counted as a difference"; }

# One NPV digit changed: a difference, named by instance and field.
awk -F', ' 'BEGIN { OFS = ", " } NR == 3 && $9 != "NA" { $9 = $9 "1" } { print }' "run b/Results.csv" >t && mv t "run b/Results.csv"
if "$compare" "run a" "run b" >out.txt; then fail "a changed NPV went unseen"; fi
grep -q 'instance 2) field 9' out.txt || { cat out.txt >&2; fail "the difference is not named"; }

# A missing row is a difference too.
head -n 3 "run b/Results.csv" >t && mv t "run b/Results.csv"
if "$compare" "run a" "run b" >out.txt; then fail "a missing row went unseen"; fi
echo "compare-runs: ok"
