# Sourced by scripts/batch: --status, a batch's progress read from its state
# folder alone. It takes no lock and needs neither the program nor the
# arguments of the batch, so it may look in while a run, or Slurm's jobs,
# are at work.

# Whether someone holds a lock on file $1 now, from /proc/locks (a lock
# taken to find out would refuse a chunk starting at that moment). Where
# the table cannot be read, a holder is assumed.
lock_held() {
  local inode
  [ -f "$1" ] || return 1
  [ -r /proc/locks ] || return 0
  inode="$(stat -c %i -- "$1" 2>/dev/null)" || return 0
  awk -v inode="$inode" '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) {
      n = split($i, part, ":"); if (part[n] == inode) found = 1 } }
    END { exit !found }' /proc/locks
}

# Complete rows of a chunk's Results.csv: lines that end and start with a
# number (the header starts with a name).
status_rows() {
  [ -f "$1" ] || { echo 0; return; }
  awk 'NR > 1 && prev ~ /^ *[0-9]/ { n++ } { prev = $0 }
    END { print n + (NR > 0 && complete && prev ~ /^ *[0-9]/) }' \
    complete="$(if [ -z "$(tail -c 1 "$1")" ]; then echo 1; else echo 0; fi)" "$1"
}

# The jobs of the last Slurm submission in $1/slurm-jobs, one line: their
# ids, then the tasks of each still queued by state. Returns 1 when none
# is queued any more (or that cannot be told).
slurm_status() {
  local ids list states id queued
  read -ra ids <"$1/slurm-jobs" || return 0
  [ ${#ids[@]} -gt 0 ] || return 0
  if [ ${#ids[@]} -eq 2 ]; then
    list="chunks' array job ${ids[0]}, merge job ${ids[1]}"
  else
    list="chunks' array jobs ${ids[*]:0:${#ids[@]}-1}, merge job ${ids[-1]}"
  fi
  if ! command -v squeue >/dev/null; then
    printf '  slurm: %s (squeue is not on PATH: their states are not known here)\n' "$list"
    return 1
  fi
  # One id at a time: squeue refuses a list with an id that has left.
  queued=""
  for id in "${ids[@]}"; do
    states="$(squeue -h -r -j "$id" -o %T 2>/dev/null || true)"
    [ -n "$states" ] || continue
    queued+="${queued:+, }$id ($(sort <<<"$states" | uniq -c | awk '{ printf "%s%d %s", (NR > 1 ? ", " : ""), $1, tolower($2) }'))"
  done
  if [ -z "$queued" ]; then
    printf '  slurm: %s, none of them queued any more\n' "$list"
    return 1
  fi
  printf '  slurm: %s; queued: %s\n' "$list" "$queued"
}

# Prints the progress of the batch in state folder $1.
status_of() {
  local dir="$1" plan="$1/plan" instances memory rate size from to k cf cl d rows all=0 done_rows=0
  local finished=0 running=0 stopped=0 waiting=0 queued=1 details=() reason status ranges=() slurm_line
  instances="$(awk '$1 == "instances" { print $2 }' "$plan")"
  memory="$(awk '$1 == "memory" { print $2 }' "$plan")"
  rate="$(awk '$1 == "discount-rate" { print $2 }' "$plan")"
  size="$(awk '$1 == "chunk-size" { print $2 }' "$plan")"
  from="${instances%-*}" to="${instances#*-}"
  if [ "$size" = planned ]; then
    mapfile -t ranges < <(awk '$1 == "chunk" { print $3 }' "$plan")
  else
    for ((k = from; k <= to; k += size)); do
      cl=$((k + size - 1))
      [ "$cl" -le "$to" ] || cl=$to
      ranges+=("$k-$cl")
    done
  fi
  printf '%s: instances %s, memory limit %s MB, discount rate %s, %s chunks %s (%s)\n' "${dir##*/}" \
    "$instances" "$memory" "${rate:-0.04}" "${#ranges[@]}" \
    "$(if [ "$size" = planned ]; then echo "planned by size"; else echo "of up to $size"; fi)" "$dir"
  # Chunks whose program runs on another host hold their locks there.
  if [ -f "$dir/slurm-jobs" ]; then
    slurm_line="$(slurm_status "$dir")" || queued=0
  else
    slurm_line="" queued=0
  fi
  for ((k = 1; k <= ${#ranges[@]}; k++)); do
    cf="${ranges[k - 1]%-*}" cl="${ranges[k - 1]#*-}" d="$dir/chunk-$cf-$cl"
    all=$((all + cl - cf + 1))
    if [ ! -d "$d" ]; then waiting=$((waiting + 1)); continue; fi
    rows="$(status_rows "$d/Results.csv")"
    done_rows=$((done_rows + rows))
    status="$(cat "$d/exit-status" 2>/dev/null || true)"
    if [ -f "$d/finished" ]; then
      finished=$((finished + 1))
    elif [ -z "$status" ] && { lock_held "$dir/locks/chunk-$cf-$cl" || [ "$queued" -eq 1 ]; }; then
      running=$((running + 1))
      details+=("  running: chunk $k (instances $cf-$cl), $rows of $((cl - cf + 1)) rows")
    else
      stopped=$((stopped + 1))
      if [ -z "$status" ]; then
        reason="interrupted before it ended"
      else
        reason="exit status $status: $(tail -n 1 "$d/stderr.log" 2>/dev/null || true)"
      fi
      details+=("  stopped: chunk $k (instances $cf-$cl) after $rows of $((cl - cf + 1)) rows, $reason")
    fi
  done
  printf '  chunks: %s finished, %s running, %s stopped, %s waiting\n' "$finished" "$running" "$stopped" "$waiting"
  printf '  rows: %s of %s instances\n' "$done_rows" "$all"
  [ ${#details[@]} -eq 0 ] || printf '%s\n' "${details[@]}"
  [ -z "$slurm_line" ] || printf '%s\n' "$slurm_line"
  if [ -f "$dir/merged" ]; then
    printf '  merged: every chunk finished and was merged\n'
  elif lock_held "$dir/lock"; then
    printf '  a run of this batch holds %s\n' "$dir/lock"
  fi
}

# --status [PROGRAM]: the batch of PROGRAM (a name or a path, as for a run),
# or every batch in .batch/ here.
show_status() {
  local dirs=() d
  if [ -n "$1" ]; then
    d=".batch/$(basename -- "$1")"
    [ -f "$d/plan" ] || refuse "no batch of $(basename -- "$1") in $d"
    dirs=("$d")
  else
    for d in .batch/*/; do [ -f "$d/plan" ] && dirs+=("${d%/}"); done
    [ ${#dirs[@]} -gt 0 ] || refuse "no batch in .batch/ here"
  fi
  for d in "${dirs[@]}"; do status_of "$d"; done
}
