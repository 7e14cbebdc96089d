# scripts/demo.sh with the programs already built: it runs both programs on
# its sample and ends with a table of npveval's rows (instance, real
# activities, PTGs, combinations, NPV, T_NPV as Results.csv has them),
# then the summary; a WORKDIR that is not empty is refused.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")"
build="$(dirname "$npveval")"
netgen_beside "$npveval"
make_workdir
demo="$work/demo run"
NPV_DEMO_BUILD="$build" "$repo/scripts/demo.sh" "$demo" >"$work/out" 2>"$work/err" \
  || { cat "$work/err" >&2; fail "the demo failed"; }

results="$demo/npveval/Results.csv"
[ "$(header_count "$results")" -eq 1 ] && [ "$(grep -vcxF -- "$results_header" "$results")" -eq 20 ] \
  || fail "npveval's Results.csv of the demo"
# The table: its heading, then one line per row of the file, in order.
table="$(awk '/^  instance activities/ { on = 1; next } on && NF == 0 { exit } on' "$work/out")"
columns="$(for name in INSTANCE N '# UDC' '# COMBINATIONS' NPV 'NPV CPU TIME'; do results_field "$name"; done)"
expected="$(awk -v header="$results_header" -v columns="$columns" 'BEGIN { n = split(columns, c, "\n") } $0 != header {
  gsub(/ , /, ", "); split($0, f, ", "); line = f[c[1]]; for (i = 2; i <= n; i++) line = line " " f[c[i]]; print line }' "$results")"
[ "$(printf '%s\n' "$table" | awk '{ $1 = $1; print }')" = "$expected" ] \
  || { cat "$work/out" >&2; fail "the table does not show the rows of Results.csv"; }
grep -q '^  instance activities   PTGs combinations        NPV T_NPV(s)$' "$work/out" || fail "the table's heading"
# Table, then summary, then the next commands.
order="$(grep -n -e '^  instance activities' -e '^Demo done' -e '^Next, from' "$work/out" | cut -d: -f1 | tr '\n' ' ')"
read -r t d n <<<"$order"
[ -n "${n:-}" ] && [ "$t" -lt "$d" ] && [ "$d" -lt "$n" ] || fail "table, summary and next commands out of order: $order"
grep -q '^npveval     20 instances done: 20 evaluated, 0 over the memory limit' "$work/out" || fail "npveval's summary"

# A second demo into the same folder is refused before anything runs.
rc=0
NPV_DEMO_BUILD="$build" "$repo/scripts/demo.sh" "$demo" >/dev/null 2>"$work/err" || rc=$?
[ "$rc" -eq 2 ] && grep -q 'is not empty' "$work/err" || fail "a folder that is not empty: status $rc"
echo "demo: ok"
