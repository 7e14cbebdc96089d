# Sourced by scripts/batch: the progress lines of a running batch (instances
# done, the time left weighed by estimated cost, what each running chunk is
# on) and the background helpers that end when the batch is gone.

hms() { printf '%d:%02d:%02d' $(($1 / 3600)) $(($1 / 60 % 60)) $(($1 % 60)); }

# Prints "DONE COST_DONE COST_TOTAL RUNNING": the instances done, their
# estimated cost and that of the whole range (from $state/costs), and the
# instances the running chunks are on as "I of A-B" items joined by ", ".
progress_snapshot() {
  local k files=() running=() at
  for ((k = 1; k <= chunks; k++)); do
    locate "$k"
    [ -f "$dir/Results.csv" ] && files+=("$dir/Results.csv")
    # A chunk runs from its directory's making until its exit status; one
    # of reused rows never runs.
    if [ -d "$dir" ] && [ ! -f "$dir/exit-status" ] && [ ! -f "$dir/reused" ]; then
      at="$(chunk_rows "$dir/Results.csv" instances | tail -n 1)"
      at=$((${at:-$((cf - 1))} + 1))
      [ "$at" -le "$cl" ] || at=$cl
      running+=("$at of $cf-$cl")
    fi
  done
  { [ -f "$state/costs" ] && cat "$state/costs"; [ ${#files[@]} -gt 0 ] && cat "${files[@]}"; } \
    | awk -F', ' -v header="$header" -v at="$instance_column" '
    NF == 1 { split($0, c, " "); cost[c[1]] = c[2]; total += c[2]; next }
    $0 == header { next }
    { gsub(/ , /, ", "); split($0, f, ", "); done++; got += cost[f[at] + 0] }
    END { printf "%d %.6g %.6g\n", done, got, total }' | tr -d '\n'
  local IFS=,
  printf ' %s\n' "${running[*]:-}"
}

# One plain line per report: "done/total, elapsed, remaining, running" with
# the remaining time extrapolated by estimated cost from what this run has
# done (instance sizes differ by orders of magnitude, counts mislead); the
# closing report ($1 = final) has no remaining time. $2: a snapshot taken.
report_progress() {
  local done_now cost_now cost_total running elapsed=$(($(date +%s) - run_started)) left=", remaining unknown"
  read -r done_now cost_now cost_total running <<<"${2:-$(progress_snapshot)}"
  if [ "$done_now" -ge "$total" ] || [ "${1:-}" = final ]; then
    left="" running=""
  elif [ "$done_now" -gt "$done_before" ]; then
    left="$(awk -v e="$elapsed" -v now="$cost_now" -v before="$cost_before" -v all="$cost_total" \
      'BEGIN { if (now > before) printf "%d", e * (all - now) / (now - before); else print "" }')"
    if [ -n "$left" ]; then left=", remaining about $(hms "$left")"; else left=", remaining unknown"; fi
  fi
  say "$done_now/$total instances done, elapsed $(hms "$elapsed")$left${running:+; running: ${running//,/, }}"
}

# Runs in the background until killed. Its sleep must not hold stderr
# open after it, or a reader of the batch's output waits for it.
watch_progress() {
  local seen=-1 now nap=""
  trap 'if [ -n "$nap" ]; then kill "$nap" 2>/dev/null; fi; exit 0' TERM
  while :; do
    sleep "$progress" </dev/null >/dev/null 2>&1 &
    nap=$!
    wait "$nap" || true
    batch_alive || exit 0
    # A line when the instances done or those worked on change.
    now="$(progress_snapshot)"
    if [ "$now" != "$seen" ]; then report_progress "" "$now"; seen="$now"; fi
  done
}

# Whether the batch that started this background process still runs: a
# batch ended by kill -9 runs no trap, and its children pass to another
# parent.
batch_pid=$$
batch_alive() {
  local stat fields
  read -r stat 2>/dev/null </proc/"$BASHPID"/stat || { kill -0 "$batch_pid" 2>/dev/null; return; }
  read -ra fields <<<"${stat##*) }"
  [ "${fields[1]}" = "$batch_pid" ]
}

# Stops the chunks (GNU parallel $1 and what it runs) when the batch is gone,
# so that nothing it started keeps its locks after it.
guard_children() {
  while kill -0 "$1" 2>/dev/null; do
    if ! batch_alive; then
      kill -TERM "$1" 2>/dev/null || true
      kill -TERM "$1" 2>/dev/null || true
      exit 0
    fi
    sleep 1
  done
}
