# A batch over chunks gives the rows of one sequential run of the program
# over the same range, in instance order under one header, whichever chunk
# holds instance 1 and in whatever order the chunks end.
. "$(dirname "$0")/lib.sh"
npveval="$(absolute "$1")" netprofile="$(absolute "$2")"
make_workdir
write_instances 1 12
cd "$work"
program_header=""

# program, range, memory, chunk size ("-" for the default), jobs, discount
# rate ("-" for the default)
cases=(
  "$npveval 1-12 100 3 3 -"
  "$netprofile 1-12 100 5 2 -"
  "$npveval 4-11 100 2 4 -"
  "$netprofile 1-12 0 4 3 -"
  "$npveval 6 100 - 2 -"
  "$npveval 1-12 100 4 3 0.35"
)
for c in "${cases[@]}"; do
  read -r program range memory size jobs rate <<<"$c"
  a="${range%-*}" b="${range#*-}"
  size_option=() rate_option=()
  [ "$size" = - ] || size_option=(--chunk-size "$size")
  [ "$rate" = - ] || rate_option=(--discount-rate "$rate")
  rc=0
  "$batch" "$program" --instances "$range" --memory "$memory" --jobs "$jobs" "${size_option[@]}" "${rate_option[@]}" \
    2>batch.err || rc=$?
  what="$(basename "$program") $range memory $memory rate $rate"
  [ "$rc" -eq 0 ] || { cat batch.err >&2; fail "$what: exit status $rc"; }
  reference="$(sequential_run "$program" "$a" "$b" "$memory" "${rate_option[@]}")"
  if [ "$rate" != - ]; then
    grep -qx "discount-rate $rate" ".batch/$(basename "$program")/plan" || fail "$what: rate not in the plan"
    # The rate changes the NPVs, so the comparison below means something.
    default_run="$(sequential_run "$program" "$a" "$b" "$memory")"
    ! diff -q <(without_times "$reference") <(without_times "$default_run") >/dev/null \
      || fail "$what: the rate changed nothing"
  fi

  [ "$(header_count Results.csv)" -eq 1 ] || fail "$what: header not exactly once"
  # The program writes the header itself when it reports instance 1.
  [ "$a" -ne 1 ] || program_header="$(head -n 1 "$reference")"
  [ "$(head -n 1 Results.csv)" = "$program_header" ] || fail "$what: header differs from the program's"
  [ "$(awk -F', ' -v at="$(results_field INSTANCE)" 'NR > 1 { print $at }' Results.csv | tr '\n' ' ')" = "$(seq -s ' ' "$a" "$b") " ] \
    || fail "$what: instances not $a..$b in order"
  diff <(without_times "$reference") <(without_times Results.csv) >&2 || fail "$what: rows differ from a sequential run"
  [ "$(without_times Results.csv | wc -l)" -eq $((b - a + 1)) ] || fail "$what: row count"

  grep -q "^batch: $((b - a + 1))/$((b - a + 1)) instances done, elapsed " batch.err || fail "$what: no closing progress line"
  if grep -q $'\r' batch.err; then fail "$what: carriage return in the progress"; fi
  if compgen -G 'Results.csv.tmp.*' >/dev/null; then fail "$what: temporary file left"; fi
  # The chunks share the instance files.
  for link in .batch/*/chunk-*/NETSYN; do [ -L "$link" ] || fail "$what: $link is not a link"; done
done
echo "batch matches sequential: ${#cases[@]} cases passed"
