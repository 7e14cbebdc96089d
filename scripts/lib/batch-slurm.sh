# Sourced by scripts/batch: --slurm, the unfinished chunks submitted as a
# Slurm job array with a merge job that waits for it.

# Chunk numbers as the list that sbatch --array takes: runs of numbers as ranges.
array_list() {
  local list="" from="" to="" k
  for k in "$@" ""; do
    if [ -n "$k" ] && [ -n "$to" ] && [ "$k" -eq $((to + 1)) ]; then to=$k; continue; fi
    if [ -n "$from" ]; then
      list+="${list:+,}$from"
      if [ "$to" -ne "$from" ]; then list+="-$to"; fi
    fi
    from=$k to=$k
  done
  printf "%s" "$list"
}

# Writes job script $1 that runs, in this directory, the shell line $2,
# then the command $4... followed by the shell words $3 as they stand.
write_job_script() {
  local file="$1" before="$2" tail="$3"
  shift 3
  {
    printf '#!/bin/bash\n# Written by scripts/batch for a Slurm job of %s instances %s-%s.\n' "$name" "$first" "$last"
    printf 'cd %q || exit 2\n' "$PWD"
    if [ -n "$before" ]; then printf '%s\n' "$before"; fi
    printf 'exec'
    printf ' %q' "$@"
    printf '%s\n' "$tail"
  } >"$file"
  chmod +x "$file"
}

# Slurm's file name patterns take "%" as their own; "%%" is a plain one.
slurm_path() { printf '%s' "${1//%/%%}"; }

# Refuses a submission while a job of the previous one is still queued or
# running: its chunks would be submitted twice and two merges would race.
refuse_while_queued() {
  local ids queued
  [ -f "$state/slurm-jobs" ] || return 0
  ids="$(cat "$state/slurm-jobs")"
  # An array's tasks show its own id as %F; a job that has left the queue
  # is not listed at all.
  queued="$(squeue -h -o %F -u "$(id -un)" 2>/dev/null | awk -v ids="$ids" 'BEGIN { n = split(ids, f, " "); for (i = 1; i <= n; i++) want[f[i]] = 1 }
    ($1 in want) && !seen[$1]++ { printf "%s%s", sep, $1; sep = " " }')" || true
  [ -z "$queued" ] || refuse "job(s) $queued of the last Slurm submission of $name are still queued or running:" \
    "wait for them to end (squeue -j ${queued// /,}) or cancel them (scancel ${queued}) before resubmitting"
}

# Submits job script $1 with sbatch options $2...; prints the job id. A
# refusal is reported with sbatch's own message, and a plan that this
# submission made is dropped, so that nothing of it is left in the way.
submit() {
  local what="$1" out rc=0
  shift
  out="$(sbatch --parsable "$@" 2>&1)" || rc=$?
  if [ "$rc" -ne 0 ] || ! [[ "${out##*$'\n'}" =~ ^[0-9]+(;.*)?$ ]]; then
    say "sbatch refused the $what (status $rc): ${out//$'\n'/ }"
    if [ "$new_plan" -eq 1 ]; then discard_state; fi
    return 1
  fi
  out="${out##*$'\n'}"
  printf '%s' "${out%%;*}"
}

# ---- what a task asks for ------------------------------------------------

# The limit bounds the evaluation only; the network build comes on top of
# it. The build peaks at about 62 bytes a PTG on the default set's largest
# instances, so 64 bytes a PTG is asked for it, plus about n² bytes for the
# reader's and the action model's tables of n activities (a long chain's
# build is mostly those). The program itself, its libraries and the slack
# of the figures fit in 512 MB.
readonly task_base_mb=512 build_bytes_per_ptg=64

# Prints "INSTANCE BYTES SOURCE" for every instance of the range: what its
# network build may hold, from the PTG count (# UDC) of an earlier row of the
# instance when one is at hand (the output's, a chunk's, a set-aside
# chunk's; only a row whose real activities match the file's), else
# estimated from its file ("file"), else nothing ("none").
build_needs() {
  local i files=() rows=() f ptg_column activities_column
  results_columns "$header" ptg_column="# UDC" activities_column=N || ptg_column=""
  for ((i = first; i <= last; i++)); do [ -f "NETSYN/Pat$i.dat" ] && files+=("NETSYN/Pat$i.dat"); done
  for f in "$output" "$state"/chunk-*/Results.csv "$state"/superseded/chunk-*/Results.csv; do
    [ -f "$f" ] && rows+=("$f")
  done
  {
    if [ -n "$ptg_column" ] && [ ${#rows[@]} -gt 0 ]; then
      awk -v header="$header" -v fields="$header_fields" -v at="$instance_column" -v ptgs="$ptg_column" \
        -v real="$activities_column" '$0 != header {
          n = split($0, f, ","); for (i = 1; i <= n; i++) gsub(/ /, "", f[i])
          if (n == fields && f[at] ~ /^[0-9]+$/ && f[ptgs] ~ /^[0-9]+$/ && f[real] ~ /^[0-9]+$/)
            print "row", f[at] + 0, f[real] + 0, f[ptgs] }' "${rows[@]}"
    fi
    if [ ${#files[@]} -gt 0 ]; then printf '%s\0' "${files[@]}" | xargs -0 awk '
      # The real activities, the widest level (activities with the same
      # longest path from the start) and the sum over the levels of
      # log(width + 1).
      function flush(   l, widest, spread) {
        if (instance == "") return
        for (l in width) { if (width[l] > widest) widest = width[l]; spread += log(width[l] + 1) }
        print "file", instance, n - 2, widest + 0, spread + 0
      }
      FNR == 1 { flush(); instance = FILENAME; sub(/.*Pat/, "", instance); sub(/\.dat$/, "", instance)
                 n = 0; a = 0; step = 0; delete level; delete width }
      {
        # n, then per activity: duration, cash flow, successor count, successors.
        for (w = 1; w <= NF; w++) {
          if (n == 0) { n = $w + 0; a = 1; step = 0; continue }
          if (a > n) break
          if (step < 2) { step++; continue }
          if (step == 2) { left = $w + 0; step = 3; if (a > 1 && a < n) width[level[a] + 0]++ }
          else { s = $w + 0; if (level[a] + 1 > level[s]) level[s] = level[a] + 1; left-- }
          if (left == 0) { a++; step = 0 }
        }
      }
      END { flush() }'
    fi
  } | awk -v lo="$first" -v hi="$last" -v per_ptg="$build_bytes_per_ptg" '
    $1 == "row" && $2 >= lo && $2 <= hi { row_real[$2] = $3; row_ptgs[$2] = $4 }
    $1 == "file" { real[$2] = $3; widest[$2] = $4; spread[$2] = $5 }
    END {
      for (i = lo; i <= hi; i++) {
        if (!(i in real)) { print i, 0, "none"; continue }
        tables = 1.25 * (real[i] + 2) ^ 2
        if ((i in row_ptgs) && row_real[i] == real[i]) { printf "%d %.0f row\n", i, per_ptg * row_ptgs[i] + tables; continue }
        # Fitted to the PTG counts of the default set (10 to 120 real
        # activities): within a factor of 2 for most instances, 9 at worst,
        # so twice the fit is asked. Beyond the sizes fitted it is taken
        # as no more than 8 GB.
        ptgs = 2 * exp(1.846 + 0.135 * real[i] + 0.2164 * widest[i] - 0.1965 * spread[i])
        if (ptgs > 2 ^ 27) ptgs = 2 ^ 27
        printf "%d %.0f file\n", i, per_ptg * ptgs + tables
      }
    }'
}

# Prints "K MB BUILD_MB SOURCE" for each chunk K of $@: the memory its task
# asks for, the limit, the program's 512 MB and the build of its largest
# instance in whole MB, rounded up to a multiple of 256 MB so that chunks
# share a few sizes; SOURCE tells where that build's size came from.
task_memory() {
  local k ranges=""
  for k in "$@"; do locate "$k"; ranges+="$k:$cf:$cl "; done
  build_needs | awk -v ranges="$ranges" -v limit="$memory" -v base="$task_base_mb" '
    { need[$1] = $2; source[$1] = $3 }
    END {
      n = split(ranges, r, " ")
      for (c = 1; c <= n; c++) {
        split(r[c], p, ":"); most = 0; from = "none"
        for (i = p[2]; i <= p[3]; i++) if (need[i] > most || from == "none") { most = need[i]; from = source[i] }
        mb = int(most / 1048576); build = 256 * int((mb + 255) / 256)
        print p[1], limit + base + build, build, from
      }
    }'
}

# Groups "K MB ..." lines into at most 4 memory sizes, as "MB K K ..." lines
# (one job array each, fewest MB first): where there are more, the size
# that costs the fewest MB over all its chunks is raised to the next one.
memory_groups() {
  sort -k2,2n -k1,1n | awk '
    { if (!(NR > 1 && $2 == size[g])) { g++; size[g] = $2; count[g] = 0; list[g] = "" }
      count[g]++; list[g] = list[g] " " $1 }
    END {
      while (g > 4) {
        best = 1
        for (i = 1; i < g; i++) if (count[i] * (size[i + 1] - size[i]) < count[best] * (size[best + 1] - size[best])) best = i
        count[best + 1] += count[best]; list[best + 1] = list[best] list[best + 1]
        for (i = best; i < g; i++) { size[i] = size[i + 1]; count[i] = count[i + 1]; list[i] = list[i + 1] }
        g--
      }
      for (i = 1; i <= g; i++) print size[i] list[i]
    }'
}

# Prints the command line of words $@, quoted for the shell but for the
# placeholders <...> of job ids not known before submission.
print_command() {
  local word line=""
  for word in "$@"; do
    if [[ "$word" == *"<"*">"* ]] || [[ "$word" =~ ^[A-Za-z0-9_./:=%,@+-]+$ ]]; then
      line+=" $word"
    else
      line+=" $(printf '%q' "$word")"
    fi
  done
  printf '%s\n' "${line# }"
}

# Submits the unfinished chunks and the merge, says what went where, and
# exits: 0 once all are in, 2 when sbatch refused one. Chunks that ask for
# the same memory go in one job array, so a chunk of small instances does
# not ask for what the largest one needs. With --dry-run it prints the
# plan and the sbatch commands instead and submits nothing.
submit_to_slurm() {
  local cpus merge_memory chunk_cpus option limit tasks logs merge_job cpus_note rc size list from k
  local user_memory=0 groups=() arrays=() array_job array_args merge_args sizes="" done_count n g
  local memory_lines="" wording dependency
  [ "$dry_run" -eq 1 ] || command -v sbatch >/dev/null || refuse "sbatch (Slurm) is not on PATH"
  refuse_while_queued
  if [ ${#todo[@]} -eq 0 ]; then
    if [ "$dry_run" -eq 1 ]; then
      dry_run_plan
      say "all $chunks chunks already finished: nothing to submit; a submission would merge them"
      exit "$exit_ok"
    fi
    say "all $chunks chunks already finished"
    rc=0
    merge || rc=$?
    exit "$rc"
  fi
  # A task's evaluation threads are the CPUs Slurm gave it, not the node's:
  # --threads T asks for T CPUs a task (npveval's only), else one, unless
  # the user's own --cpus-per-task says otherwise.
  cpus=1
  if [ "$name" = npveval ] && [ "$threads_given" -eq 1 ]; then cpus="$threads"; fi
  # An explicit memory option of the user's wins, for every job.
  merge_memory=(--mem=512M) chunk_cpus=(--cpus-per-task="$cpus")
  for option in "${sbatch_options[@]}"; do
    case "$option" in
      --mem*) user_memory=1 merge_memory=() ;;
      --cpus-per-task* | -c*) chunk_cpus=() ;;
    esac
  done
  if [ "$user_memory" -eq 1 ]; then
    groups=("- ${todo[*]}")
  else
    memory_lines="$(task_memory "${todo[@]}")"
    mapfile -t groups < <(memory_groups <<<"$memory_lines")
  fi
  limit=""
  if [ "$jobs_given" -eq 1 ]; then limit="%$jobs"; fi
  logs="$(slurm_path "$PWD/$state")"
  # The merge job's options after the dependency; a --merge-time comes
  # after the user's, so that it wins over their --time.
  merge_args=(--ntasks=1 --cpus-per-task=1 "${merge_memory[@]}" --output="$logs/slurm-merge-%j.log"
    "${sbatch_options[@]}")
  if [ -n "$merge_time" ]; then merge_args+=(--time="$merge_time"); fi
  merge_args+=("$state/slurm-merge.sh")

  if [ "$dry_run" -eq 1 ]; then
    dry_run_plan
    dependency="" n=0
    for g in "${groups[@]}"; do
      read -r size list <<<"$g"
      n=$((n + 1))
      tasks="$(array_list $(printf '%s\n' $list | sort -n))"
      array_args=(--job-name="chunks-$name" --array="$tasks$limit" --ntasks=1 "${chunk_cpus[@]}")
      [ "$size" = - ] || array_args+=(--mem="${size}M")
      print_command sbatch --parsable "${array_args[@]}" --output="$logs/slurm-%A_%a.log" "${sbatch_options[@]}" \
        "$state/slurm-chunk.sh"
      dependency+="${dependency:+:}<chunks job $n>"
    done
    print_command sbatch --parsable --job-name="merge-$name" --dependency=afterany:"$dependency" "${merge_args[@]}"
    exit "$exit_ok"
  fi

  write_job_script "$state/slurm-chunk.sh" "" ' --threads "${SLURM_CPUS_PER_TASK:-1}" --chunk "$SLURM_ARRAY_TASK_ID"' \
    "$self" "$program" --instances "$first-$last" --memory "$memory" --discount-rate "$rate" --chunk-size "$chunk_size" \
    "${early_option[@]}"
  # The submission holds the batch's lock until every job is in; a merge
  # job that starts before it lets go waits for it.
  write_job_script "$state/slurm-merge.sh" "flock -w 300 $(printf '%q' "$state/lock") true || true" "" \
    "$self" "$program" --instances "$first-$last" --memory "$memory" --discount-rate "$rate" \
    --chunk-size "$chunk_size" --output "$output" "${early_option[@]}" --merge-only
  wording=""
  for g in "${groups[@]}"; do
    read -r size list <<<"$g"
    tasks="$(array_list $(printf '%s\n' $list | sort -n))"
    array_args=(--job-name="chunks-$name" --array="$tasks$limit" --ntasks=1 "${chunk_cpus[@]}")
    if [ "$size" != - ]; then
      array_args+=(--mem="${size}M")
      say "chunks $tasks ask for $size MB a task: the limit of $memory MB, $task_base_mb MB for the program" \
        "and $(group_build "$list") MB for the network build of their largest instance ($(group_source "$list"))"
    fi
    if ! array_job="$(submit "chunks' job array" "${array_args[@]}" --output="$logs/slurm-%A_%a.log" \
      "${sbatch_options[@]}" "$state/slurm-chunk.sh")"; then
      cancel_arrays "the rest of the batch was not submitted"
      exit "$exit_usage"
    fi
    arrays+=("$array_job")
    if [ -z "$wording" ]; then wording="chunks $tasks of $chunks as job $array_job"; else wording+=", chunks $tasks as job $array_job"; fi
    [ ${#groups[@]} -eq 1 ] || wording+=" ($size MB a task)"
  done
  dependency="${arrays[*]}"
  # afterany: the merge must run, and report, when a chunk has failed too.
  if ! merge_job="$(submit "merge job" --job-name="merge-$name" --dependency=afterany:"${dependency// /:}" \
    "${merge_args[@]}")"; then
    cancel_arrays "without the merge job nothing would merge its rows"
    exit "$exit_usage"
  fi
  printf '%s %s\n' "${arrays[*]}" "$merge_job" >"$state/slurm-jobs"
  cpus_note=""
  if [ ${#chunk_cpus[@]} -gt 0 ]; then cpus_note=", $cpus CPU$([ "$cpus" -eq 1 ] || echo s) a chunk"; fi
  say "submitted $wording and the merge into $output as job $merge_job$cpus_note"
  say "once both have ended, the merge job's log ($state/slurm-merge-$merge_job.log) tells what finished;" \
    "resubmit the same command to redo the rest"
  exit "$exit_ok"
}

# Cancels the job arrays submitted so far (arrays), saying why ($1).
cancel_arrays() {
  local job
  for job in "${arrays[@]}"; do
    if scancel "$job" 2>/dev/null; then
      say "cancelled the chunks' job array $job: $1"
    else
      say "the chunks' job array $job could not be cancelled: cancel it (scancel $job)"
    fi
  done
}

# The largest build in MB of the chunks $@ (from memory_lines), and where
# the figures came from.
group_build() { awk -v list=" $* " 'index(list, " " $1 " ") && $3 > most { most = $3 } END { print most + 0 }' <<<"$memory_lines"; }
group_source() {
  awk -v list=" $* " 'index(list, " " $1 " ") { seen[$4] = 1 }
    END { if ("file" in seen) print "estimated from the instance files"; else if ("row" in seen) print "from earlier rows"; else print "no instance file" }' \
    <<<"$memory_lines"
}

# The plan as --dry-run prints it: the batch, then every chunk to submit
# with what its task would ask for.
dry_run_plan() {
  local k line mb build source
  printf '%s instances %s-%s, memory limit %s MB, discount rate %s: %s chunks %s, %s finished, %s to submit\n' \
    "$name" "$first" "$last" "$memory" "$rate" "$chunks" "$(chunk_description)" "$((chunks - ${#todo[@]}))" "${#todo[@]}"
  for k in "${todo[@]}"; do
    locate "$k"
    line="$(awk -v k="$k" '$1 == k' <<<"$memory_lines")"
    if [ -z "$line" ]; then printf 'chunk %s: instances %s-%s\n' "$k" "$cf" "$cl"; continue; fi
    read -r _ mb build source <<<"$line"
    case "$source" in row) source="from earlier rows" ;; file) source="estimated from the instance files" ;; *) source="no instance file" ;; esac
    printf 'chunk %s: instances %s-%s, %s MB a task (the limit %s + %s + a network build of %s MB, %s)\n' \
      "$k" "$cf" "$cl" "$mb" "$memory" "$task_base_mb" "$build" "$source"
  done
}
