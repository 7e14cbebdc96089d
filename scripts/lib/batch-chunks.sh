# Sourced by scripts/batch: one chunk, run in its own folder: which rows of
# its Results.csv count, whether it finished, and why not.

is_finished() { locate "$1"; [ -f "$dir/finished" ] && chunk_whole "$1" && baselines_whole "$1"; }

# Rows of a chunk's Results.csv that the merge may take: complete lines of
# the header's fields, instances of the chunk in ascending order. The
# header, which the chunk holding instance 1 writes itself, is left out.
# Prints the instances to stdout when $2 is "instances", the rows otherwise.
chunk_rows() {
  local file="$1" what="$2"
  [ -f "$file" ] || return 0
  awk -v lo="$cf" -v hi="$cl" -v what="$what" -v header="$header" -v fields="$header_fields" -v at="$instance_column" '
    # Only the last line can lack its line end (a run killed mid-write).
    NR > 1 { emit(prev) }
    { prev = $0 }
    END { if (NR > 0 && complete) emit(prev) }
    function emit(line,   n, f, inst) {
      if (line == header) return
      n = split(line, f, ",")
      inst = f[at]; gsub(/ /, "", inst)
      if (n != fields || inst !~ /^[0-9]+$/ || inst + 0 < lo || inst + 0 > hi || inst + 0 <= seen) return
      seen = inst + 0
      print (what == "instances" ? inst + 0 : line)
    }' complete="$(if [ -z "$(tail -c 1 "$file")" ]; then echo 1; else echo 0; fi)" "$file"
}

# Prints why chunk $1 has not finished, for the failure report.
describe_unfinished() {
  local k="$1" message status done_last at
  locate "$k"
  if [ ! -d "$dir" ]; then
    printf 'chunk %s (instances %s-%s) has not run\n' "$k" "$cf" "$cl"
    return
  fi
  done_last="$(chunk_rows "$dir/Results.csv" instances | tail -n 1)"
  at=$((${done_last:-$((cf - 1))} + 1))
  message="$(tail -n 1 "$dir/stderr.log" 2>/dev/null || true)"
  status="$(cat "$dir/exit-status" 2>/dev/null || true)"
  # A signal (the out-of-memory killer's among them) leaves no stop
  # message; the last stderr line is then some earlier notice.
  if [ -z "$status" ]; then
    message="interrupted before it ended"
  elif [ "$status" = "$program_end_of_batch" ]; then
    message="its rows do not match instances $cf-$cl"
  elif [ "$status" = "$program_rows_lost" ]; then
    message="some rows could not be saved (see stderr.log)"
  elif [ "$status" -gt 128 ]; then
    message="killed by signal $((status - 128))"
  elif [ -z "$message" ]; then
    message="exit status $status"
  fi
  [ "$at" -le "$cl" ] || at=$cl
  printf 'chunk %s (instances %s-%s) stopped at instance %s: %s; log: %s/console.log, %s/stderr.log\n' \
    "$k" "$cf" "$cl" "$at" "$message" "$dir" "$dir"
}

run_chunk() {
  local k="$1" rc=0 started
  locate "$k"
  if [ -f "$dir/finished" ]; then
    say "chunk $k (instances $cf-$cl) already finished"
    return 0
  fi
  mkdir -p "$state/locks"
  hold_lock "$state/locks/chunk-$cf-$cl" "chunk $k (instances $cf-$cl) is being run by another process" \
    "$exit_unfinished"
  # A rerun starts the chunk afresh: the program appends to Results.csv.
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s ../../../NETSYN "$dir/NETSYN"
  started=$(date +%s)
  (cd "$dir" && "$program" --last "$cl" "${thread_option[@]}" --discount-rate "$rate" "${early_option[@]}" <<<"$memory"$'\n'"$cf" >console.log 2>stderr.log) || rc=$?
  echo "$rc" >"$dir/exit-status"
  if [ "$rc" -eq "$program_end_of_batch" ] \
    && [ "$(tail -n 1 "$dir/stderr.log")" = "$end_of_batch_message" ] \
    && [ "$(chunk_rows "$dir/Results.csv" instances | tr '\n' ' ')" = "$(seq -s ' ' "$cf" "$cl") " ] \
    && baselines_whole "$k"; then
    : >"$dir/finished"
    say "chunk $k (instances $cf-$cl) finished in $(($(date +%s) - started)) s"
    return 0
  fi
  say "$(describe_unfinished "$k")"
  return 1
}


# Whether chunk $1's Results.csv holds exactly its instances, each once and
# in order, in whole rows of the header's fields (after the header when the
# chunk starts at instance 1): a finished marker alone is not trusted.
chunk_whole() {
  locate "$1"
  [ -f "$dir/Results.csv" ] || return 1
  [ -z "$(tail -c 1 "$dir/Results.csv")" ] || return 1
  awk -v lo="$cf" -v hi="$cl" -v header="$header" -v fields="$header_fields" -v at="$instance_column" '
    NR == 1 && lo == 1 && $0 == header { next }
    {
      n = split($0, f, ","); inst = f[at]; gsub(/ /, "", inst)
      if (n != fields || inst !~ /^[0-9]+$/ || inst + 0 != lo + rows) { bad = 1; exit }
      rows++
    }
    END { exit (!bad && rows == hi - lo + 1) ? 0 : 1 }' "$dir/Results.csv"
}
