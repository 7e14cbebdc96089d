# scripts/compare-runs: two runs agree when only their times differ; any
# other changed byte of a row or of the console log is a difference, and
# rows are paired by instance, so a row missing on one side is named and
# leaves the rows after it compared with their own instance.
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

inst=$(results_field INSTANCE) npv=$(results_field NPV)
times="$(results_field 'UDC CPU TIME') $(results_field 'NPV CPU TIME') $(results_field 'CPU TIME (ENU)')"
v5="$(awk -F', ' -v inst="$inst" -v npv="$npv" '$inst == 5 { print $npv }' "run a/Results.csv")"
[ -n "$v5" ] && [ "$v5" != NA ] || fail "instance 5 of the fixture has no NPV"

# name | awk program that makes run b's rows from run a's (the header line
# is kept as it is) | exit status | the report, lines joined by "|"
# ({A} and {B}: the two Results.csv files, {V}: instance 5's NPV).
cases=(
  "times only|{ for (i in t) if (\$t[i] != \"NA\") \$t[i] = \"9.99\"; print }|0|compare-runs: 7 lines of Results.csv agree, times excepted"
  "missing row|\$inst == 4 { next } { print }|1|Results.csv: {B} has no row of instance 4, which {A} has|Results.csv: 6 rows against 5"
  "missing rows|index(\" 1 3 4 \", \" \" \$inst \" \") { next } { print }|1|Results.csv: {B} has no row of instances 1, 3-4, which {A} has|Results.csv: 6 rows against 3"
  "extra row|{ print } \$inst == 6 { \$inst = 7; print }|1|Results.csv: {A} has no row of instance 7, which {B} has|Results.csv: 6 rows against 7"
  "changed field|\$inst == 5 { \$npv = \$npv \"1\" } { print }|1|Results.csv line 6 (instance 5) field $npv: {V} against {V}1"
  "missing row, changed field after it|\$inst == 2 { next } \$inst == 5 { \$npv = \$npv \"1\" } { print }|1|Results.csv row 5 (line 6 against 5, instance 5) field $npv: {V} against {V}1|Results.csv: {B} has no row of instance 2, which {A} has|Results.csv: 6 rows against 5"
  "repeated row|{ print } \$inst == 3 { print }|1|Results.csv: instance 3 has 1 row in {A} against 2 in {B}|Results.csv: 6 rows against 7"
  "rows out of order|\$inst == 3 { held = \$0; next } { print } \$inst == 4 { print held }|1|Results.csv: the rows stand in another order: instance 4 follows instance 3 in {A} (line 5) and precedes it in {B} (line 4)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name edit want report <<<"$c"
  rm -rf "case a" "case b"
  cp -r "run a" "case a"
  cp -r "run a" "case b"
  awk -F', ' -v OFS=', ' -v inst="$inst" -v npv="$npv" -v times="$times" 'BEGIN { split(times, t, " ") }
    FNR == 1 { print; next } '"$edit" "run a/Results.csv" >"case b/Results.csv"
  [ "$name" != "times only" ] \
    || sed -E 's/T_NPV\(sec\)\[[^]]*\]/T_NPV(sec)[7.77]/' "run a/console.log" >"case b/console.log"
  rc=0
  "$compare" "case a" "case b" >out.txt 2>err.txt || rc=$?
  expected="$(printf '%s\n' "${report//|/$'\n'}" | sed -e "s|{A}|case a/Results.csv|g; s|{B}|case b/Results.csv|g; s|{V}|$v5|g")"
  [ "$rc" -eq "$want" ] && [ "$(cat out.txt)" = "$expected" ] && [ ! -s err.txt ] \
    || { cat out.txt err.txt >&2; fail "$name: exit status $rc (not $want), or not the report: $expected"; }
done

# The console logs are compared too, times masked.
sed -i 's/NPV\[/NPV[0/' "run b/console.log"
if "$compare" "run a" "run b" >out.txt; then fail "a changed console line went unseen"; fi
grep -q '^console.log: the logs differ' out.txt || { cat out.txt >&2; fail "the console difference is not said"; }
echo "compare-runs: ok (${#cases[@]} cases)"
