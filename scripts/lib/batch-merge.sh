# Sourced by scripts/batch: the merge of the chunks' rows into the output,
# which it never leaves partial nor destroys, and the batch's line in the
# run record Results.runs beside it.

# Gives the output the first free name OUTPUT.N before it is replaced, said
# with its row count, and sets aside to that name ("" when the output is
# kept as it is: absent, or a directory, which the rename then refuses). A
# hard link leaves the output in place until the rename replaces it; a
# symbolic link is moved as the link.
aside=""
move_output_aside() {
  local n=1 rows
  aside=""
  if [ ! -L "$output" ] && [ ! -f "$output" ]; then return 0; fi
  while [ -e "$output.$n" ] || [ -L "$output.$n" ]; do n=$((n + 1)); done
  ln -PT -- "$output" "$output.$n" 2>/dev/null || mv -nT -- "$output" "$output.$n" 2>/dev/null || return 1
  { [ -e "$output.$n" ] || [ -L "$output.$n" ]; } || return 1
  aside="$output.$n"
  rows="$(awk -v header="$header" '$0 != header { n++ } END { print n + 0 }' 2>/dev/null <"$aside" || echo "?")"
  say "the earlier $(shown "$output") ($rows row$([ "$rows" = 1 ] || echo s)) was moved aside to $(shown "$aside")"
}

# Writes every row the chunks hold, in instance order, under one header, to
# a temporary file renamed over the output, so the output is never partial;
# an output with rows in it is moved aside first (unless the merge gives the
# same bytes) and one is never replaced by a merge without rows. Returns 1
# when some chunk has not finished or failed its check, 3 when the output
# could not be written (the previous output then stays as it was).
merge() {
  local k tmp unfinished=() rows=0 written reason
  hold_output_lock
  for ((k = 1; k <= chunks; k++)); do
    locate "$k"
    rows=$((rows + $(chunk_rows "$dir/Results.csv" instances | wc -l)))
  done
  for ((k = 1; k <= chunks; k++)); do is_finished "$k" || unfinished+=("$k"); done
  if [ "$rows" -eq 0 ]; then
    rm -f -- "$state/merged" 2>/dev/null || true
    say "no chunk holds a row of instances $first-$last; $(shown "$output") is left as it was"
    for k in "${unfinished[@]}"; do say "  $(describe_unfinished "$k")"; done
    return "$exit_unfinished"
  fi
  tmp="$output.tmp.$$"
  if ! reason="$( (set -C; : >"$tmp") 2>&1)"; then
    merge_failed "" "the temporary file $(shown "$tmp") cannot be created (${reason##*: })"
    return "$exit_unwritten"
  fi
  # Every write is checked: a full disk must not pass for a merge. The
  # failure is told once, below, not by each writer.
  if ! (
    printf '%s\n' "$header" || exit 1
    for ((k = 1; k <= chunks; k++)); do
      locate "$k"
      chunk_rows "$dir/Results.csv" rows || exit 1
    done
  ) 2>/dev/null >"$tmp"; then
    merge_failed "$tmp" "writing $(shown "$tmp") failed"
    return "$exit_unwritten"
  fi
  written=$(($(wc -l <"$tmp") - 1))
  if [ "$written" -ne "$rows" ] || [ -n "$(tail -c 1 -- "$tmp")" ]; then
    merge_failed "$tmp" "$(shown "$tmp") holds $written of the $rows rows the chunks hold"
    return "$exit_unwritten"
  fi
  aside=""
  if ! { [ -f "$output" ] && [ ! -L "$output" ] && cmp -s -- "$tmp" "$output"; }; then
    if ! move_output_aside; then
      merge_failed "$tmp" "the earlier $output could not be moved aside"
      return "$exit_unwritten"
    fi
  fi
  if ! mv -fT -- "$tmp" "$output" 2>/dev/null; then
    # A hard link aside goes again; a file moved aside comes back.
    if [ -n "$aside" ] && { [ -e "$output" ] || [ -L "$output" ]; }; then
      rm -f -- "$aside" 2>/dev/null || true
    elif [ -n "$aside" ]; then
      mv -nT -- "$aside" "$output" 2>/dev/null || true
    fi
    merge_failed "$tmp" "$(shown "$tmp") could not be renamed to $(shown "$output")"
    return "$exit_unwritten"
  fi
  rm -rf -- "$state/superseded" 2>/dev/null || true
  merged_rows=$rows
  if [ ${#unfinished[@]} -eq 0 ] && [ "$rows" -eq "$total" ]; then
    : 2>/dev/null >"$state/merged" || true
    say "merged $rows rows of instances $first-$last into $(shown "$output")"
    return 0
  fi
  rm -f -- "$state/merged" 2>/dev/null || true
  say "${#unfinished[@]} of $chunks chunks did not finish; $(shown "$output") holds $rows of $total instances:"
  for k in "${unfinished[@]}"; do say "  $(describe_unfinished "$k")"; done
  say "rerun the same command to redo them"
  return 1
}

merge_failed() {
  [ -z "$1" ] || rm -f -- "$1" 2>/dev/null || true
  rm -f -- "$state/merged" 2>/dev/null || true
  say "the merge failed: $2; $(shown "$output") is left as it was"
}


# The header line of the run record, the programs' own.
readonly run_record_header=$'start_time\tend_time\tprogram\tversion\tfirst_instance\tlast_instance\tmemory_limit_mb\tthreads\tdiscount_rate\thost\texit_status\trows_written\tinstances\tinstance_files_sha256'

# The instances of the output's rows as ascending ranges ("1-150", "3,5-7";
# "-" for none), and on a second line the SHA-256 of their files as the
# programs give it: of one line "Pat<N>.dat <sha256 of the file>" a file, here
# in instance order, each digest as the chunk recorded it before its program
# read the file ("-" for none).
merged_instances() {
  local digests
  digests="$(cat "$state"/chunk-*/instance-files 2>/dev/null || true)"
  # Explicit statuses: in a trap a bare return gives the interrupted command's.
  [ "$merged_rows" -gt 0 ] && [ -f "$output" ] || { printf -- '-\n-\n'; return 0; }
  awk -F, -v c="$instance_column" 'NR > 1 { gsub(/ /, "", $c); print $c }' "$output" 2>/dev/null | sort -nu |
    awk -v digests="$digests" -v netsyn="NETSYN" '
      BEGIN { n = split(digests, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, " "); if (f[1] != "") sha[f[1]] = f[2] } }
      { k = $1 + 0
        if (have && k == last + 1) { last = k } else { if (have) ranges = ranges (ranges == "" ? "" : ",") range(lo, last); lo = last = k; have = 1 }
        d = sha[k]
        if (d == "") { cmd = "sha256sum < \"" netsyn "/Pat" k ".dat\" 2>/dev/null"; cmd | getline d; close(cmd); d = substr(d, 1, 64) }
        list = list "Pat" k ".dat " d "\n" }
      function range(a, b) { return a == b ? a : a "-" b }
      END {
        if (!have) { print "-"; print "-"; exit }
        print ranges (ranges == "" ? "" : ",") range(lo, last)
        printf "%s", list | "sha256sum | cut -c1-64"
      }'
  return 0
}

# A Results.runs of another layout (an older header) is moved aside to the
# first free Results.runs.N, as the programs do, rather than appended to.
move_record_aside() {
  local file="$1" n=1
  [ -s "$file" ] || return 0
  [ "$(head -n 1 -- "$file" 2>/dev/null)" != "$run_record_header" ] || return 0
  while [ -e "$file.$n" ] || [ -L "$file.$n" ]; do n=$((n + 1)); done
  if mv -nT -- "$file" "$file.$n" 2>/dev/null; then
    say "$(shown "$file"): the earlier file, of another layout, was moved aside to $(shown "$file.$n")"
  fi
}

# Appends one line for the whole batch to Results.runs beside the output, in
# the programs' own format (README): the batch's range, limit, threads per
# process, rate, host, exit status $1, the rows merged into the output, their
# instances and the digest of their files.
write_run_record() {
  local status="$1" file version host per_process=1 utc_start utc_end text="" merged
  file="$(dirname -- "$output")/Results.runs"
  file="${file#./}"
  # The version the chunks' program recorded in its own run record (a
  # chunk of reused rows keeps the records of the runs that made them).
  version="$(cat "$state"/chunk-*/Results.runs 2>/dev/null | awk -F'\t' '
    $1 == "start_time" { for (i = 1; i <= NF; i++) column[$i] = i; next }
    ("version" in column) && NF >= column["version"] { v = $column["version"] }
    END { print v }' || true)"
  [ "$name" != npveval ] || per_process="$threads"
  # As the programs write it: a tab or line end would split the record.
  host="$(hostname 2>/dev/null || uname -n 2>/dev/null || true)"
  host="${host//[$'\t\n\r']/ }"
  utc_start="$(date -u -d "@$batch_started" +%Y-%m-%dT%H:%M:%SZ)"
  utc_end="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  merged="$(merged_instances 2>/dev/null)" || true
  [[ "$merged" == *$'\n'* ]] || merged=$'-\n-'
  move_record_aside "$file"
  [ -s "$file" ] || text="$run_record_header"$'\n'
  text+="$(printf '%s\t' "$utc_start" "$utc_end" "$name" "${version:-unknown}" "$first" "$last" "$memory" \
    "$per_process" "$rate" "${host:-unknown}" "$status" "$merged_rows" "${merged%%$'\n'*}")${merged#*$'\n'}"$'\n'
  printf '%s' "$text" 2>/dev/null >>"$file" || say "warning: the batch's record could not be appended to $(shown "$file")"
}
