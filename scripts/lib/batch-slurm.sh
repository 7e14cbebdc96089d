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

# Submits the unfinished chunks and the merge, says what went where, and
# exits: 0 once both are in, 2 when sbatch refused one.
submit_to_slurm() {
  local cpus chunk_memory merge_memory chunk_cpus option limit tasks logs array_job merge_job cpus_note rc
  command -v sbatch >/dev/null || refuse "sbatch (Slurm) is not on PATH"
  refuse_while_queued
  if [ ${#todo[@]} -eq 0 ]; then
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
  # A chunk needs the memory limit plus the program's own tables; an
  # explicit memory option of the user's wins.
  chunk_memory=(--mem="$((memory + 512))M") merge_memory=(--mem=512M) chunk_cpus=(--cpus-per-task="$cpus")
  for option in "${sbatch_options[@]}"; do
    case "$option" in
      --mem*) chunk_memory=() merge_memory=() ;;
      --cpus-per-task* | -c*) chunk_cpus=() ;;
    esac
  done
  write_job_script "$state/slurm-chunk.sh" "" ' --threads "${SLURM_CPUS_PER_TASK:-1}" --chunk "$SLURM_ARRAY_TASK_ID"' \
    "$self" "$program" --instances "$first-$last" --memory "$memory" --discount-rate "$rate" --chunk-size "$chunk_size" \
    "${early_option[@]}"
  # The submission holds the batch's lock until both jobs are in; a merge
  # job that starts before it lets go waits for it.
  write_job_script "$state/slurm-merge.sh" "flock -w 300 $(printf '%q' "$state/lock") true || true" "" \
    "$self" "$program" --instances "$first-$last" --memory "$memory" --discount-rate "$rate" \
    --chunk-size "$chunk_size" --output "$output" "${early_option[@]}" --merge-only
  limit=""
  if [ "$jobs_given" -eq 1 ]; then limit="%$jobs"; fi
  tasks="$(array_list "${todo[@]}")"
  logs="$(slurm_path "$PWD/$state")"
  array_job="$(submit "chunks' job array" --job-name="chunks-$name" --array="$tasks$limit" --ntasks=1 \
    "${chunk_cpus[@]}" "${chunk_memory[@]}" --output="$logs/slurm-%A_%a.log" "${sbatch_options[@]}" \
    "$state/slurm-chunk.sh")" || exit "$exit_usage"
  # afterany: the merge must run, and report, when a chunk has failed too.
  if ! merge_job="$(submit "merge job" --job-name="merge-$name" --dependency=afterany:"$array_job" --ntasks=1 \
    --cpus-per-task=1 "${merge_memory[@]}" --output="$logs/slurm-merge-%j.log" "${sbatch_options[@]}" \
    "$state/slurm-merge.sh")"; then
    if scancel "$array_job" 2>/dev/null; then
      say "cancelled the chunks' job array $array_job: without the merge job nothing would merge its rows"
    else
      say "the chunks' job array $array_job could not be cancelled: cancel it (scancel $array_job)"
    fi
    exit "$exit_usage"
  fi
  printf '%s %s\n' "$array_job" "$merge_job" >"$state/slurm-jobs"
  cpus_note=""
  if [ ${#chunk_cpus[@]} -gt 0 ]; then cpus_note=", $cpus CPU$([ "$cpus" -eq 1 ] || echo s) a chunk"; fi
  say "submitted chunks $tasks of $chunks as job $array_job and the merge into $output as job $merge_job$cpus_note"
  say "once both have ended, the merge job's log ($state/slurm-merge-$merge_job.log) tells what finished;" \
    "resubmit the same command to redo the rest"
  exit "$exit_ok"
}
