# The README's Python recipe for loading Results.csv reads a file that the
# programs wrote: the columns npveval --print-header names, numbers, "NA"
# where a value is missing.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "python3 is not installed: skipped"; exit 77; }
npveval="$(absolute "$1")"
make_workdir
cd "$work"

# The recipe as the README shows it: the first Python block of its section.
awk '/^### Loading `Results.csv`/ { section = 1; next }
     section && /^```python$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$repo/README.md" >recipe.py
grep -q 'csv.reader' recipe.py || fail "no Python recipe in the README"

# Instances 1 and 2 within the limit (the header comes with instance 1),
# then instance 3 appended by a run whose limit of 0 MB it exceeds.
write_instances 1 3
for run in "2 4096 1" "3 0 3"; do
  read -r last memory first <<<"$run"
  rc=0
  "$npveval" --last "$last" <<<"$memory"$'\n'"$first" >>console.log 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail "npveval $first-$last ended with status $rc"
done
real_activities=$(for k in 1 2 3; do echo $(($(head -n 1 "NETSYN/Pat$k.dat") - 2)); done | paste -sd,)

results_fields >fields.txt
python3 - "$real_activities" <<'EOF' || fail "the recipe does not read Results.csv as described"
import sys
exec(open("recipe.py").read())
expected = open("fields.txt").read().splitlines()
assert len(expected) > 2 and expected[:2] == ["N", "INSTANCE"], expected
assert names == expected, names
assert len(rows) == 3, rows
real = [int(n) for n in sys.argv[1].split(",")]
for k, row in enumerate(rows, 1):
    assert len(row) == len(expected) and row["INSTANCE"] == k and row["N"] == real[k - 1], row
    # Fields 11 and 12 (the second followed by " , ") read the same.
    assert row["MAX MEMORY (1)"] == row["MAX MEMORY (2)"] > 0, row
    assert row["# COMBINATIONS"] >= row["# UDC"] >= 2, row
    assert row["NPV (ENU)"] == 0, row  # N <= 10 here
assert [row["NPV"] is None for row in rows] == [False, False, True], rows
assert [row["NPV CPU TIME"] is None for row in rows] == [False, False, True], rows
assert [len(evaluated), evaluated[0]["INSTANCE"]] == [2, 1], evaluated
EOF
echo "results csv recipe passed"
