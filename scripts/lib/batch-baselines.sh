# Sourced by scripts/batch: with --early-start, every chunk's npveval also
# writes Baselines.csv, which must hold the chunk's instances as its
# Results.csv does, and the merge puts their rows in instance order into
# Baselines.csv beside the output, by the same rules (whole, never partial,
# an earlier file moved aside, under the output's lock).

baselines_target() { printf '%s/Baselines.csv' "$(dirname -- "$output")"; }

# Whether chunk $1's Baselines.csv holds exactly its instances, each once and
# in order, in whole rows (after the header when the chunk starts at 1).
baselines_whole() {
  [ "$early_start" -eq 1 ] || return 0
  locate "$1"
  local file="$dir/Baselines.csv"
  [ -f "$file" ] && [ -z "$(tail -c 1 "$file")" ] || return 1
  awk -v lo="$cf" -v hi="$cl" -v header="$baselines_header" -v fields="$baselines_fields" '
    NR == 1 && lo == 1 && $0 == header { next }
    {
      n = split($0, f, ",")
      if (n != fields || f[1] !~ /^[0-9]+$/ || f[1] + 0 != lo + rows) { bad = 1; exit }
      rows++
    }
    END { exit (!bad && rows == hi - lo + 1) ? 0 : 1 }' "$file"
}

# The whole rows of chunk file $1 of instances cf..cl, each once, in
# instance order: plain CSV of the header's fields, the instance and N whole
# numbers, every other field a number or NA.
baseline_rows() {
  [ -f "$1" ] || return 0
  awk -F, -v lo="$cf" -v hi="$cl" -v header="$baselines_header" -v fields="$baselines_fields" '
    # Only the last line can lack its line end (a run killed mid-write).
    NR > 1 { emit(prev) }
    { prev = $0 }
    END { if (NR > 0 && complete) emit(prev) }
    function emit(line,   f, n, i) {
      if (line == header || line ~ /[^ -~]/) return
      n = split(line, f, ",")
      if (n != fields || f[1] !~ /^[0-9]+$/ || f[2] !~ /^[0-9]+$/) return
      for (i = 3; i <= n; i++) if (f[i] != "NA" && f[i] !~ /^-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$/) return
      if (f[1] < lo || f[1] > hi || f[1] <= seen) return
      seen = f[1] + 0
      print line
    }' complete="$(if [ -z "$(tail -c 1 -- "$1")" ]; then echo 1; else echo 0; fi)" "$1"
}

# Returns 3 when Baselines.csv could not be written (left as it was).
merge_baselines() {
  [ "$early_start" -eq 1 ] || return 0
  local k target tmp rows
  target="$(baselines_target)"
  tmp="$target.tmp.$$"
  if ! (
    printf '%s\n' "$baselines_header" || exit 1
    for ((k = 1; k <= chunks; k++)); do
      locate "$k"
      baseline_rows "$dir/Baselines.csv" || exit 1
    done
  ) >"$tmp"; then
    rm -f -- "$tmp"
    say "the merge of the baselines failed: writing $tmp failed; $target is left as it was"
    return "$exit_unwritten"
  fi
  rows=$(($(wc -l <"$tmp") - 1))
  if [ "$rows" -eq 0 ]; then
    rm -f -- "$tmp"
    say "no chunk holds a baseline of instances $first-$last; $target is left as it was"
    return 0
  fi
  aside=""
  if ! { [ -f "$target" ] && [ ! -L "$target" ] && cmp -s -- "$tmp" "$target"; }; then
    if ! output="$target" header="$baselines_header" move_output_aside; then
      rm -f -- "$tmp"
      say "the merge of the baselines failed: the earlier $target could not be moved aside; $target is left as it was"
      return "$exit_unwritten"
    fi
  fi
  if ! mv -fT -- "$tmp" "$target"; then
    if [ -n "$aside" ] && { [ -e "$target" ] || [ -L "$target" ]; }; then rm -f -- "$aside"; elif [ -n "$aside" ]; then mv -nT -- "$aside" "$target"; fi
    rm -f -- "$tmp"
    say "the merge of the baselines failed: $tmp could not be renamed to $target; $target is left as it was"
    return "$exit_unwritten"
  fi
  say "merged $rows baselines of instances $first-$last into $target"
}
