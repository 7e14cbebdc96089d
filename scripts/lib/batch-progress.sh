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

# The time left from the state of the chunks, on stdin: "jobs J", "prior
# RATE SPREAD" (optional: the wall seconds a unit of cost is expected to take
# on one job, and the relative uncertainty of that), "model U" (optional: the
# relative error that the costs left share), then one line a chunk that this
# run has run, runs or will run,
#   chunk STATE DONE DONE_VAR BUSY CURRENT CURRENT_VAR AGE REST REST_VAR
# STATE is ended, running or waiting (waiting ones in the order they will
# start); DONE is the estimated cost (seconds) of the instances it has
# finished in this run, which took BUSY wall seconds; CURRENT the cost of
# the instance it is on, for AGE seconds now; REST that of those after it;
# each _VAR the variance of its cost. Prints "estimating", "about E" or
# "range E LO HI" (seconds).
#
# The wall seconds a unit of cost takes on one job come from what this run
# has done, so the estimate follows the machine's load and the threads; the
# chunks left are then laid on the jobs in their order, so that a long last
# chunk counts as it will. The relative uncertainty u joins that of the
# calibration (the cost done), that of the work on the job that ends last
# and the error that the estimates left share ("model U"); a point is shown
# once u is at most point_spread, a range E/(1+k u) to E*(1+k u) until then
# (k = range_width), and "estimating" while the calibration alone is
# uncertain by more than estimating_spread (only small instances done).
readonly point_spread=0.1 estimating_spread=0.5 range_width=1.5
time_left() {
  awk -v point="$point_spread" -v vague="$estimating_spread" -v wide="$range_width" '
    $1 == "jobs" { jobs = $2; next }
    $1 == "prior" { prior = $2; prior_spread = $3; next }
    $1 == "model" { u_model = $2; next }
    $1 != "chunk" { next }
    {
      n++; state[n] = $2; done += $3; done_var += $4; busy += $5
      cur[n] = $6; cur_var[n] = $7; age[n] = $8; rest[n] = $9; rest_var[n] = $10
    }
    END {
      if (done <= 0 || busy <= 0) { print "estimating"; exit }
      u_rate = sqrt(done_var) / done
      if (u_rate > vague) { print "estimating"; exit }
      # The instances being worked on count at that rate up to their
      # estimate: one that has run past it says the rate is higher.
      rate = busy / done
      for (i = 0; i < 30; i++) {
        spent = busy; got = done
        for (k = 1; k <= n; k++) if (state[k] == "running") {
          spent += age[k]; got += age[k] / rate < cur[k] ? age[k] / rate : cur[k]
        }
        rate = spent / got
      }
      # Joined, in logs weighed by their certainty, with the rate the costs
      # imply before anything is seen.
      if (prior > 0 && u_rate > 0) {
        w0 = 1 / prior_spread ^ 2; w1 = 1 / u_rate ^ 2
        rate = exp((w0 * log(prior) + w1 * log(rate)) / (w0 + w1)); u_rate = 1 / sqrt(w0 + w1)
      }
      if (jobs < 1) jobs = 1
      slots = 0
      for (k = 1; k <= n; k++) if (state[k] == "running") {
        # An instance that has run past its estimate is taken to be about
        # two thirds of the way on.
        left = cur[k] * rate - age[k]
        if (left < age[k] / 2) left = age[k] / 2
        share = cur[k] > 0 ? left / (cur[k] * rate) : 0
        slots++; ends[slots] = left + rest[k] * rate
        var[slots] = (cur_var[k] * share * share + rest_var[k]) * rate * rate
      }
      while (slots < jobs) { slots++; ends[slots] = 0; var[slots] = 0 }
      for (k = 1; k <= n; k++) if (state[k] == "waiting") {
        first = 1
        for (j = 2; j <= slots; j++) if (ends[j] < ends[first]) first = j
        ends[first] += (cur[k] + rest[k]) * rate
        var[first] += (cur_var[k] + rest_var[k]) * rate * rate
      }
      last = 1
      for (j = 2; j <= slots; j++) if (ends[j] > ends[last]) last = j
      e = ends[last]
      u_left = e > 0 ? sqrt(var[last]) / e : 0
      u = sqrt(u_rate ^ 2 + u_left ^ 2 + u_model ^ 2)
      if (u <= point) printf "about %d\n", e + 0.5
      else printf "range %d %d %d\n", e + 0.5, e / (1 + wide * u) + 0.5, e * (1 + wide * u) + 0.5
    }'
}

# The estimate's part of a progress line, from time_left's answer $1.
left_text() {
  set -- $1
  case "$1" in
    about) printf ', remaining about %s' "$(hms "$2")" ;;
    range) printf ', remaining about %s (%s-%s)' "$(hms "$2")" "$(hms "$3")" "$(hms "$4")" ;;
    *) printf ', remaining: estimating' ;;
  esac
}

# The lines time_left reads, for the chunks of this run (todo, in the order
# they start): each chunk's start is the time of its NETSYN link, the end of
# the work it has done that of its Results.csv (the last row) or of its
# exit status, and the costs come from $state/costs.
#
# An instance done counts with its own times (build plus evaluation over
# the threads, as in the costs; known to 15%). The estimates of the others
# are corrected by what the done ones took against their estimates: the
# ratio over done instances of about the same estimate (in the same or a
# neighbouring band of estimates, bands a factor of 4 wide), drawn toward
# the ratio over all of them as if two instances of its own estimate had
# had that one. So a model that is off for some
# sizes is mended by the run as it goes.
estimate_inputs() {
  local k spans=() files=() rows="" own at
  for k in $(largest_first "${todo[@]}"); do
    locate "$k"
    if [ ! -L "$dir/NETSYN" ]; then spans+=("waiting $cf $cl $((cf - 1)) $dir"); continue; fi
    own="$(chunk_rows "$dir/Results.csv" rows | awk -F',' -v at="$instance_column" -v build="$build_time_column" \
      -v npv="$npv_time_column" -v threads="${thread_option[1]:-1}" '
      { gsub(/ /, ""); split($0, f, ","); print "row", f[at] + 0, f[build] + (f[npv] == "NA" ? 0 : f[npv] / threads) }')"
    # The instance of its last row, or the one before its first.
    at="${own##*$'\n'}"; at="${at#row }"; at="${at%% *}"
    [ -n "$own" ] || at=$((cf - 1))
    rows+="$own"$'\n'
    files+=("$dir/NETSYN")
    [ ! -f "$dir/Results.csv" ] || files+=("$dir/Results.csv")
    if [ -f "$dir/exit-status" ]; then spans+=("ended $cf $cl $at $dir"); files+=("$dir/exit-status")
    else spans+=("running $cf $cl $at $dir"); fi
  done
  {
    # The costs are seconds of one job on an idle machine; load slows it.
    printf 'now %s\njobs %s\nprior 1 0.5\n' "$(date +%s.%N)" "$jobs"
    cat "$state/costs"
    printf '%s' "$rows"
    [ ${#files[@]} -eq 0 ] || stat -c 'time %.3Y %n' -- "${files[@]}" 2>/dev/null || true
    printf 'span %s\n' "${spans[@]}"
  } | awk '
    function bin(c) { return int(log(c) / log(4) + 100) - 100 }
    # The corrected cost of instance i not done, and its variance.
    function mend(i,   p, b, sa, sp, k) {
      p = cost[i]
      if (p <= 0) { mc = 0; mv = 0; return }
      b = bin(p); sa = SA[b - 1] + SA[b] + SA[b + 1]; sp = SP[b - 1] + SP[b] + SP[b + 1]
      k = (sa + ratio * 2 * p) / (sp + 2 * p)
      mc = p * k; mv = var[i] * k * k
      # How far the mended estimates of a size may be off together: 30%
      # (the spread of the model over blocks of the default set) while few
      # done instances of that size correct it; none for earlier times.
      if (spread[i] > 0.2) { left += mc; shared += mc * 0.3 * 2 * p / (sp + 2 * p) }
    }
    $1 == "now" { now = $2; next }
    $1 == "jobs" || $1 == "prior" { print; next }
    $1 == "time" { t = $2; sub(/^time [^ ]* /, ""); when[$0] = t; next }
    $1 == "row" { took[$2] = $3 + 0.002; next }
    $1 == "span" && !mended {
      for (i in took) if (cost[i] > 0) { SA[bin(cost[i])] += took[i]; SP[bin(cost[i])] += cost[i]; ta += took[i]; tp += cost[i] }
      ratio = tp > 0 ? ta / tp : 1
      mended = 1
    }
    $1 == "span" {
      s = $2; lo = $3; hi = $4; at = $5; d = $0; sub(/^span [^ ]* [^ ]* [^ ]* [^ ]* /, "", d)
      dc = dv = cc = cv = rc = rv = 0
      for (i = lo; i <= at; i++) if (i in took) { dc += took[i]; dv += (0.15 * took[i]) ^ 2 } else { dc += cost[i]; dv += var[i] }
      if (at < hi) { mend(at + 1); cc = mc; cv = mv }
      for (i = at + 2; i <= hi; i++) { mend(i); rc += mc; rv += mv }
      start = when[d "/NETSYN"]; rows = (d "/Results.csv") in when && at >= lo ? when[d "/Results.csv"] : start
      if (s == "ended") { if (d "/exit-status" in when && at == hi) rows = when[d "/exit-status"]; cc = cv = rc = rv = 0 }
      busy = s == "waiting" ? 0 : rows - start
      age = s == "running" ? now - rows : 0
      printf "chunk %s %.6g %.6g %.3f %.6g %.6g %.3f %.6g %.6g\n", s, dc, dv, busy < 0 ? 0 : busy, cc, cv,
        age < 0 ? 0 : age, rc, rv
      next
    }
    NF >= 2 { cost[$1] = $2; spread[$1] = $3; var[$1] = ($2 * $3) ^ 2 }
    END { printf "model %.4g\n", (left > 0 ? shared / left : 0) }'
}

# One plain line per report: "done/total, elapsed, remaining, running" with
# the remaining time from time_left; the closing report ($1 = final) has
# none. $2: a snapshot taken.
report_progress() {
  local done_now cost_now cost_total running elapsed=$(($(date +%s) - run_started)) left=""
  read -r done_now cost_now cost_total running <<<"${2:-$(progress_snapshot)}"
  if [ "$done_now" -ge "$total" ] || [ "${1:-}" = final ]; then
    running=""
  else
    left="$(left_text "$(estimate_inputs | time_left)")"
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
