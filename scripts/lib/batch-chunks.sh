# Sourced by scripts/batch: one chunk, run in its own folder: which rows of
# its Results.csv count, where a rerun goes on, whether it finished, and
# why not.
#
# A chunk's folder records how its rows were made, so that a rerun (or a
# later batch) can keep them:
#   settings        the program (its name and the sha256 of its file), the
#                   memory limit and the discount rate: what changes a row
#   instance-files  "I SHA256" for every instance file the chunk was to
#                   read, taken before the program started on it
# A row is checked when it is whole (every field of its column's kind), the
# chunk's settings are those of this batch, and its instance file's digest
# now is the one recorded.

# Awk functions shared by every reader of a chunk's rows. row_ok(line) is 1
# when the line is a row of the header's fields, each of its column's kind
# (below), with the separators the programs write; it then sets
# row_instance. Needs header and fields set.
row_check_awk='
  function kinds_setup(   n, names, i, name) {
    split("N|INSTANCE|# UDC|# COMBINATIONS|# OUTGOING LINKS|MAX # PARALLEL ACTIVITIES|# DOUBLE LINKS|MAX # UDC IN MEMORY", l, "|")
    for (i in l) kind_of[l[i]] = "count"
    split("AVG # PARALLEL ACTIVITIES|MAX MEMORY (ABSOLUTE)|MAX MEMORY (1)|MAX MEMORY (2)|AVG MEMORY|AVG # UDC IN MEMORY|UDC CPU TIME", l, "|")
    for (i in l) kind_of[l[i]] = "real"
    # NA when the instance was not evaluated (over the memory limit).
    kind_of["NPV"] = kind_of["NPV CPU TIME"] = "evaluated"
    # NA for instances of more than 10 real activities.
    kind_of["NPV (ENU)"] = kind_of["CPU TIME (ENU)"] = "enumerated"
    n = split(header, names, ",")
    for (i = 1; i <= n; i++) {
      name = names[i]; gsub(/^ +| +$/, "", name)
      kind[i] = (name in kind_of) ? kind_of[name] : "any"
      if (name == "N") n_at = i
      if (name == "INSTANCE") instance_at = i
    }
    kinds_ready = 1
  }
  function is_count(v) { return v ~ /^[0-9]+$/ }
  function is_real(v) { return v ~ /^-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$/ }
  function row_ok(line,   n, f, i, v, k, na, evaluated) {
    if (!kinds_ready) kinds_setup()
    delete enumerated
    if (line ~ /[^ -~]/ || line == header) return 0
    n = split(line, f, ",")
    if (n != fields) return 0
    evaluated = -1
    for (i = 1; i <= n; i++) {
      v = f[i]
      if (i > 1) { if (substr(v, 1, 1) != " ") return 0; v = substr(v, 2) }
      if (i < n && substr(v, length(v)) == " ") v = substr(v, 1, length(v) - 1)
      k = kind[i]; na = (v == "NA")
      if (k == "count") { if (!is_count(v)) return 0 }
      else if (k == "real") { if (!is_real(v)) return 0 }
      else if (k == "evaluated") {
        if (!na && !is_real(v)) return 0
        if (evaluated >= 0 && evaluated != !na) return 0
        evaluated = !na
      } else if (k == "enumerated") { if (!(na ? 1 : is_real(v))) return 0; enumerated[i] = !na }
      else if (!na && !is_count(v) && !is_real(v)) return 0
      f[i] = v
    }
    for (i in enumerated) if (enumerated[i] != (f[n_at] + 0 <= 10)) return 0
    row_instance = f[instance_at] + 0
    return 1
  }'

is_finished() { locate "$1"; [ -f "$dir/finished" ] && chunk_whole "$1" && baselines_whole "$1"; }

# Rows of a chunk's Results.csv that the merge may take: complete lines of
# the header's fields, instances of the chunk in ascending order. The
# header, which the chunk holding instance 1 writes itself, is left out.
# Prints the instances to stdout when $2 is "instances", the rows otherwise.
chunk_rows() {
  local file="$1" what="$2"
  [ -f "$file" ] || return 0
  awk -v lo="$cf" -v hi="$cl" -v what="$what" -v header="$header" -v fields="$header_fields" "$row_check_awk"'
    # Only the last line can lack its line end (a run killed mid-write).
    NR > 1 { emit(prev) }
    { prev = $0 }
    END { if (NR > 0 && complete) emit(prev) }
    function emit(line) {
      if (!row_ok(line) || row_instance < lo || row_instance > hi || row_instance <= seen) return
      seen = row_instance
      print (what == "instances" ? row_instance : line)
    }' complete="$(if [ -z "$(tail -c 1 -- "$file")" ]; then echo 1; else echo 0; fi)" "$file"
}

# The settings that make a row what it is, as a chunk records them. The
# thread count is not one of them: every count gives the same rows.
settings_text() {
  printf 'program %s\nprogram-sha256 %s\nmemory %s\ndiscount-rate %s\n' "$name" "$program_digest" "$memory" "$rate"
  # A row of a batch with the baseline has one beside it; one without has none.
  [ "$early_start" -eq 0 ] || printf 'early-start 1\n'
}

# "I SHA256" for every instance file of $1..$2 that can be read.
instance_digests() {
  local i files=()
  for ((i = $1; i <= $2; i++)); do [ ! -f "NETSYN/Pat$i.dat" ] || files+=("NETSYN/Pat$i.dat"); done
  [ ${#files[@]} -gt 0 ] || return 0
  # Through xargs: the names of a whole range pass what one command takes.
  printf '%s\0' "${files[@]}" | xargs -0 sha256sum -- 2>/dev/null \
    | awk '{ f = $2; sub(/.*Pat/, "", f); sub(/\.dat$/, "", f); print f + 0, $1 }' || true
}

# The checked rows of chunk folder $1 (range $2..$3) as "I<TAB>ROW" lines in
# instance order; current digests on stdin ("I SHA256"). With $4 = why,
# prints instead "I REASON" for each whole row that is not checked
# (norecord, changed, gone), and "I ok" for the checked ones.
checked_rows() {
  local folder="$1" lo="$2" hi="$3" what="${4:-rows}" file="$1/Results.csv" complete=0
  [ -f "$file" ] || return 0
  [ -n "$(tail -c 1 -- "$file")" ] || complete=1
  awk -v lo="$lo" -v hi="$hi" -v what="$what" -v header="$header" -v fields="$header_fields" \
    -v complete="$complete" "$row_check_awk"'
    FILENAME == "-" { now[$1] = $2; next }
    FILENAME ~ /instance-files$/ { was[$1] = $2; next }
    FNR > 1 { emit(prev) }
    { prev = $0 }
    END { if (complete) emit(prev) }
    function emit(line,   i, why) {
      if (!row_ok(line) || row_instance < lo || row_instance > hi || row_instance <= seen) return
      i = seen = row_instance
      why = !(i in was) ? "norecord" : !(i in now) ? "gone" : was[i] != now[i] ? "changed" : "ok"
      if (what == "why") print i, why
      else if (why == "ok") print i "\t" line
    }' - "$folder/instance-files" "$file" 2>/dev/null
}

# Prints why chunk $1 has not finished, for the failure report.
describe_unfinished() {
  local k="$1" message status at
  locate "$k"
  if [ ! -d "$dir" ]; then
    printf 'chunk %s (instances %s-%s) has not run\n' "$k" "$cf" "$cl"
    return
  fi
  # The first instance without a whole row, counting from the chunk's first.
  at="$(chunk_rows "$dir/Results.csv" instances | awk -v at="$cf" '$1 != at { exit } { at++ } END { print at }')"
  message="$(tail -n 1 -- "$dir/stderr.log" 2>/dev/null || true)"
  status="$(cat "$dir/exit-status" 2>/dev/null || true)"
  # A signal (the out-of-memory killer's among them) leaves no stop
  # message; the last stderr line is then some earlier notice.
  if [ -f "$dir/unwritable" ]; then
    message="its files could not be written ($(cat "$dir/unwritable" 2>/dev/null))"
  elif [ ! -f "$dir/finished" ] && chunk_whole "$k"; then
    message="all its rows are there, but it was not marked finished (a rerun checks them and marks it)"
  elif [ -f "$dir/finished" ]; then
    # It finished, so its rows were changed since.
    message="its rows do not match instances $cf-$cl"
  elif [ -z "$status" ]; then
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

# Makes chunk $1's folder ready for a run and sets at to the instance its
# program starts at: the chunk's whole, checked rows from its first instance
# on stay (a resumed chunk goes on after them), anything after them goes.
# With $2 = cut only that, for a chunk that does not run yet. Returns 1,
# with the reason in write_failure, when the folder cannot be written.
prepare_chunk() {
  local kept="" tmp cut="${2:-}"
  locate "$1"
  at=$cf write_failure=""
  if [ -f "$dir/settings" ] && [ "$(cat "$dir/settings" 2>/dev/null)" = "$(settings_text)" ]; then
    kept="$(instance_digests "$cf" "$cl" | checked_rows "$dir" "$cf" "$cl" \
      | awk -F'\t' -v lo="$cf" '$1 != lo + NR - 1 { exit } { print }')"
  fi
  if [ -z "$kept" ]; then
    rm -rf -- "$dir" 2>/dev/null
    [ -z "$cut" ] || return 0
    write_failure="$( { mkdir -p -- "$dir" && ln -sfn ../../../NETSYN "$dir/NETSYN" && settings_text >"$dir/settings"; } 2>&1)" \
      || { write_failure="${write_failure##*: }"; return 1; }
    return 0
  fi
  at=$(($(printf '%s\n' "$kept" | tail -n 1 | cut -f 1) + 1))
  # With --early-start a row counts only with its baseline beside it: the
  # chunk goes on at the first instance that lacks either.
  if [ "$early_start" -eq 1 ]; then
    local baselines_at
    baselines_at="$(awk -F, -v lo="$cf" '$1 == lo + n && $1 ~ /^[0-9]+$/ { n++ } END { print lo + n }' \
      "$dir/Baselines.csv" 2>/dev/null || echo "$cf")"
    if [ "$baselines_at" -lt "$at" ]; then
      at=$baselines_at
      kept="$(printf '%s\n' "$kept" | awk -F'\t' -v at="$at" '$1 < at')"
    fi
    write_failure="$( {
      { if [ "$cf" -eq 1 ]; then printf '%s\n' "$baselines_header"; fi
        awk -F, -v lo="$cf" -v at="$at" '$1 ~ /^[0-9]+$/ && $1 >= lo && $1 < at' "$dir/Baselines.csv" 2>/dev/null || true
      } >"$dir/Baselines.csv.kept" && mv -f -- "$dir/Baselines.csv.kept" "$dir/Baselines.csv"; } 2>&1)" \
      || { write_failure="${write_failure##*: }"; return 1; }
    if [ -z "$kept" ]; then
      rm -f -- "$dir/Results.csv" "$dir/Baselines.csv" "$dir/finished" "$dir/reused" "$dir/exit-status"
      return 0
    fi
  fi
  tmp="$dir/Results.csv.kept"
  write_failure="$( {
    { if [ "$cf" -eq 1 ]; then printf '%s\n' "$header"; fi; printf '%s\n' "$kept" | cut -f 2-; } >"$tmp" \
      && mv -f -- "$tmp" "$dir/Results.csv" && rm -f -- "$dir/finished" "$dir/unwritable" "$dir/reused" \
      && if [ -z "$cut" ]; then rm -f -- "$dir/exit-status"; elif [ ! -f "$dir/exit-status" ]; then : >"$dir/exit-status"; fi
    } 2>&1)" || { write_failure="${write_failure##*: }"; rm -f -- "$tmp" 2>/dev/null; return 1; }
}
keep_checked_rows() { prepare_chunk "$1" cut; }

# Records why chunk folder $dir could not be written and says so.
chunk_unwritable() {
  printf '%s\n' "$1" 2>/dev/null >"$dir/unwritable" || true
  say "chunk $k (instances $cf-$cl): its files cannot be written in $(shown "$dir") ($1)"
}

# Runs chunk $1. Returns 0 when it finished, 4 when its folder could not be
# written, 1 otherwise.
run_chunk() {
  local k="$1" rc=0 started failure
  locate "$k"
  if [ -f "$dir/finished" ]; then
    say "chunk $k (instances $cf-$cl) already finished"
    return 0
  fi
  if ! failure="$(mkdir -p -- "$state/locks" 2>&1)"; then
    say "chunk $k (instances $cf-$cl): its lock cannot be made in $state/locks (${failure##*: })"
    return 4
  fi
  hold_lock "$state/locks/chunk-$cf-$cl" "chunk $k (instances $cf-$cl) is being run by another process" \
    "$exit_unfinished"
  # Before its folder is made: until then the progress counts it waiting.
  if [ -n "${NPV_BATCH_CORES:-}" ] && ! take_cores "${thread_option[1]:-1}"; then
    say "chunk $k (instances $cf-$cl): its cores cannot be taken in $state/cores"
    return 4
  fi
  if ! prepare_chunk "$k"; then chunk_unwritable "$write_failure"; return 4; fi
  started=$(date +%s)
  if [ "$at" -le "$cl" ]; then
    # The digests of the files this run reads, before it reads them.
    if ! failure="$( { { awk -v at="$at" '$1 < at' "$dir/instance-files" 2>/dev/null; instance_digests "$at" "$cl"; } \
      >"$dir/instance-files.new" && mv -f -- "$dir/instance-files.new" "$dir/instance-files"; } 2>&1)"; then
      chunk_unwritable "${failure##*: }"
      return 4
    fi
    # The program appends to Results.csv, and to the logs of a run before.
    (cd "$dir" && "$program" --last "$cl" "${thread_option[@]}" --discount-rate "$rate" "${early_option[@]}" \
      <<<"$memory"$'\n'"$at" \
      >>console.log 2>>stderr.log) 2>/dev/null || rc=$?
  else
    # Every row was there already: nothing is left to run, and the chunk
    # ends as its program would have.
    rc=$program_end_of_batch
  fi
  if ! failure="$( { echo "$rc" >"$dir/exit-status"; } 2>&1)"; then
    chunk_unwritable "${failure##*: }"
    return 4
  fi
  if [ "$rc" -eq "$program_end_of_batch" ] \
    && { [ "$at" -gt "$cl" ] || [ "$(tail -n 1 -- "$dir/stderr.log" 2>/dev/null)" = "$end_of_batch_message" ]; } \
    && [ "$(chunk_rows "$dir/Results.csv" instances | tr '\n' ' ')" = "$(seq -s ' ' "$cf" "$cl") " ] \
    && baselines_whole "$k"; then
    if ! failure="$( { : >"$dir/finished"; } 2>&1)"; then
      chunk_unwritable "${failure##*: }"
      return 4
    fi
    say "chunk $k (instances $cf-$cl) finished in $(($(date +%s) - started)) s"
    return 0
  fi
  say "$(describe_unfinished "$k")"
  return 1
}


# Whether chunk $1's Results.csv holds exactly its instances, each once and
# in order, in whole rows of the header's fields, each field of its kind
# (after the header when the chunk starts at instance 1): a finished marker
# alone is not trusted.
chunk_whole() {
  locate "$1"
  [ -f "$dir/Results.csv" ] || return 1
  [ -z "$(tail -c 1 -- "$dir/Results.csv")" ] || return 1
  awk -v lo="$cf" -v hi="$cl" -v header="$header" -v fields="$header_fields" "$row_check_awk"'
    NR == 1 && lo == 1 && $0 == header { next }
    {
      if (!row_ok($0) || row_instance != lo + rows) { bad = 1; exit }
      rows++
    }
    END { exit (!bad && rows == hi - lo + 1) ? 0 : 1 }' "$dir/Results.csv"
}

# Prints why nothing can be written in folder $1, nothing when it can: a
# file of a few bytes is made there and removed.
probe_writable() {
  local file="$1/.probe.$$" failure
  if ! failure="$( { printf 'probe\n' >"$file"; } 2>&1)"; then
    rm -f -- "$file" 2>/dev/null
    printf '%s' "${failure##*: }"
    return 0
  fi
  rm -f -- "$file" 2>/dev/null
}
