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
      header="$baselines_header" header_fields="$baselines_fields" instance_column=1 \
        chunk_rows "$dir/Baselines.csv" rows || exit 1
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
