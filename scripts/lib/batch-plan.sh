# Sourced by scripts/batch: the plan of a batch (.batch/<program>/plan: its
# range, memory limit, discount rate and chunk size) and its chunks, cut by
# estimated cost unless a chunk size is given; a rerun with the same values
# resumes the plan, another is refused while it is unfinished.

# Instance sizes grow steeply and unevenly, so chunks of equal counts leave
# the large tail to one job. Without --chunk-size the chunks are cut by
# estimated cost, shorter toward the end, and run largest first.

# Writes "instance cost spread build evaluation" for every instance of the
# range to $state/costs: the cost in seconds of one job and its relative
# standard deviation, which the time left turns into a range, and the
# seconds of its build and of its evaluation on one thread, which set the
# threads of its chunk. The evaluation shares
# npveval's threads, the build hardly (on the default set with 2 threads a
# chunk's wall time was 0.90 T_UDC + 0.50 T_NPV), so a cost is the build
# time plus the evaluation time over the threads. An instance's times are
# those of its row in an earlier output when there is one (known to about
# 15%); else an estimate from its file, scaled to those times where both are
# known.
#
# The estimate (docs/estimate.md) rests on two numbers read from the file:
# u, the real activities times the share of their pairs that no precedence
# orders (n * (1 - order strength)), which sets how many PTGs the network
# has, and w, the widest antichain (most activities that can run at once),
# which sets how many states the widest PTGs hold. Fitted on the default
# set at 4096 MB (log-normal residuals):
#   build seconds   ln T_UDC = -9.917 + 0.2014 u - 0.1156 w    (sd 0.544)
#   memory need     ln MEM   = -10.907 + 0.1429 u + 0.8775 w   (sd 0.628)
#   evaluation      ln T_NPV = -7.228 + 0.1335 u + 0.6137 ln MEM  (sd 0.233)
# An instance is evaluated only when its memory need fits the limit, so the
# evaluation counts with the chance that it does: the cost is the expected
# build plus the expected evaluation.
estimate_costs() {
  local i files=()
  for ((i = first; i <= last; i++)); do [ -f "NETSYN/Pat$i.dat" ] && files+=("NETSYN/Pat$i.dat"); done
  mkdir -p "$state"
  {
    if [ -f "$output" ]; then awk -v header="$header" -v fields="$header_fields" -v at="$instance_column" \
        -v build="$build_time_column" -v npv="$npv_time_column" '$0 != header {
        gsub(/ , /, ", ")
        if (split($0, f, ", ") == fields) print "row", f[at] + 0, f[build] + 0, (f[npv] == "NA" ? 0 : f[npv]) }' "$output"
    fi
    if [ ${#files[@]} -gt 0 ]; then printf '%s\0' "${files[@]}" | xargs -0 awk "$instance_shape_awk"; fi
  } | awk -v lo="$first" -v hi="$last" -v limit="$memory" -v evaluates="$([ "$name" = npveval ] && echo 1 || echo 0)" \
    -v threads="${thread_option[1]:-1}" '
    # The normal distribution function, through erfc (Numerical Recipes erfcc).
    function Phi(z,   x, t, r) {
      x = (z < 0 ? -z : z) / sqrt(2); t = 1 / (1 + 0.5 * x)
      r = t * exp(-x * x - 1.26551223 + t * (1.00002368 + t * (0.37409196 + t * (0.09678418 + t * (-0.18628806 \
        + t * (0.27886807 + t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))))
      return z < 0 ? r / 2 : 1 - r / 2
    }
    # Sets est and spread for u and w: the expected cost and its relative sd.
    function size_cost(u, w,   mu, sm, a, c, e2, b, vb, ev, ev2) {
      b = exp(-9.917 + 0.2014 * u - 0.1156 * w + 0.544 ^ 2 / 2); vb = b * b * (exp(0.544 ^ 2) - 1)
      ev = 0; ev2 = 0
      if (evaluates && limit > 0) {
        # ln T_NPV = a + c ln MEM + e, ln MEM ~ N(mu, sm): the moments of T_NPV where MEM fits.
        mu = -10.907 + 0.1429 * u + 0.8775 * w; sm = 0.628; a = -7.228 + 0.1335 * u; c = 0.6137; e2 = 0.233 ^ 2
        ev = exp(a + c * mu + (c * sm) ^ 2 / 2 + e2 / 2) * Phi((log(limit) - mu - c * sm * sm) / sm)
        ev2 = exp(2 * (a + c * mu + (c * sm) ^ 2 + e2)) * Phi((log(limit) - mu - 2 * c * sm * sm) / sm)
      }
      est = b + ev / threads; est_build = b; est_eval = ev
      spread = sqrt(vb + (ev2 > ev * ev ? ev2 - ev * ev : 0) / threads ^ 2) / est
    }
    $1 == "row" && $2 >= lo && $2 <= hi { known[$2] = $3 + $4 / threads; known_build[$2] = $3; known_eval[$2] = $4 }
    $1 == "shape" { size_cost($3 * (1 - $4), $5); size[$2] = est; sd[$2] = spread; build[$2] = est_build; eval[$2] = est_eval }
    END {
      for (i in known) if (i in size) { t += known[i]; e += size[i] }
      scale = (t > 0 && e > 0) ? t / e : 1
      for (i = lo; i <= hi; i++) {
        if (i in known) { c = known[i]; r = 0.15; cb = known_build[i]; ce = known_eval[i] }
        else if (i in size) { c = size[i] * scale; r = sd[i]; cb = build[i] * scale; ce = eval[i] * scale }
        else { c = 0; r = 0; cb = 0; ce = 0 }
        # A process start costs something too, known only roughly.
        printf "%d %.6g %.4g %.6g %.6g\n", i, c + 0.002, sqrt((r * c) ^ 2 + 0.002 ^ 2) / (c + 0.002), cb + 0.002, ce
      }
    }' >"$state/costs.tmp.$$"
  mv -f "$state/costs.tmp.$$" "$state/costs"
}

# Prints "shape INSTANCE REAL ORDER-STRENGTH WIDEST-ANTICHAIN" for each
# instance file it reads: n, then per activity its duration, cash flow,
# successor count and successors. The order strength is the share of pairs
# of real activities that a chain of precedences orders; the widest antichain
# is the real activities less a largest matching of that order (Dilworth).
instance_shape_awk='
  function flush(   a, s, k, m, j, pairs, real, x, seen, list, matched) {
    if (instance == "") return
    real = n - 2
    # The activities each one precedes, from the last back.
    for (a = n - 1; a >= 2; a--) {
      delete seen; list = ""
      for (k = 1; k <= nsucc[a]; k++) {
        s = succ[a, k]; if (s >= n || s < 2) continue
        if (!(s in seen)) { seen[s]; pairs++; list = list " " s }
        m = split(reach[s], x, " ")
        for (j = 1; j <= m; j++) if (!(x[j] in seen)) { seen[x[j]]; pairs++; list = list " " x[j] }
      }
      reach[a] = list
    }
    delete mate
    for (a = 2; a < n; a++) { delete visited; if (augment(a)) matched++ }
    print "shape", instance, real, (real > 1 ? pairs / (real * (real - 1) / 2) : 0), real - matched
  }
  function augment(a,   x, m, j, v) {
    m = split(reach[a], x, " ")
    for (j = 1; j <= m; j++) {
      v = x[j]; if (v in visited) continue
      visited[v]
      if (!(v in mate) || augment(mate[v])) { mate[v] = a; return 1 }
    }
    return 0
  }
  FNR == 1 { flush(); instance = FILENAME; sub(/.*Pat/, "", instance); sub(/\.dat$/, "", instance)
             n = 0; a = 0; step = 0; delete reach; delete nsucc }
  {
    for (w = 1; w <= NF; w++) {
      if (n == 0) { n = $w + 0; a = 1; step = 0; continue }
      if (a > n) break
      if (step < 2) { step++; continue }
      if (step == 2) { left = $w + 0; nsucc[a] = 0; step = 3 }
      else { succ[a, ++nsucc[a]] = $w + 0; left-- }
      if (left == 0) { a++; step = 0 }
    }
  }
  END { flush() }'

planned_first=() planned_last=() planned_cost=() planned_reused=()

# Cuts the range into contiguous chunks, each of the instances to run or of
# rows reused from an earlier batch (reuse_row, cost 0), and sets the
# planned_* arrays. With a chunk size ($1) they hold up to $1 instances.
# Without one chunk_size becomes "planned" and the chunks shrink as they
# go: the chunks run largest first, and the estimates are off by a factor
# of two either way, so the last to start must be short for the cores to
# end together. A chunk holds up to the work of the instances before it
# (core seconds, one thread) over twice the cores, and at least 2 s of it
# (or the whole work over 8 times the jobs, when that is less); an instance
# above that is a chunk alone. The default set on 15 cores gets about 150.
cut_chunks() {
  local size="$1" a b c r
  if [ -z "$size" ]; then estimate_costs; fi
  planned_first=() planned_last=() planned_cost=() planned_reused=()
  while read -r a b c r; do
    planned_first+=("$a") planned_last+=("$b") planned_cost+=("$c") planned_reused+=("${r:-}")
  done < <(awk -v threads="${thread_option[1]:-1}" -v cores="$(batch_cores)" -v jobs="$jobs" \
    -v size="${size:-0}" "$threads_awk"'
    FILENAME == "-" { if ($1 != "") reused[$1] = 1; next }
    {
      inst[++n] = $1; cost[n] = $2; build[n] = $4; eval[n] = $5; work[n] = $4 + $5
      if (!($1 in reused)) all += work[n]
    }
    # A planned chunk costs its seconds on its threads.
    function chunk_cost() {
      return size ? sum : eb + ee / chunk_threads(eb, ee, count, all, threads, cores)
    }
    END {
      floor = all / (8 * jobs); if (floor > 2) floor = 2
      for (i = 1; i <= n; i++) {
        r = (inst[i] in reused)
        cap = below / (2 * cores); if (cap < floor) cap = floor
        if (open && (r != open_reused || (!r && (size ? count >= size : held + work[i] > cap * 1.0001)))) {
          print from, inst[i - 1], (open_reused ? "0 reused" : chunk_cost()); open = 0
        }
        if (!open) { from = inst[i]; sum = held = count = eb = ee = 0; open = 1; open_reused = r }
        sum += cost[i]; count++; eb += build[i]; ee += eval[i]
        if (!r) { held += work[i]; below += work[i] }
      }
      if (open) print from, inst[n], (open_reused ? "0 reused" : chunk_cost())
    }' - <(if [ -z "$size" ]; then cat "$state/costs"; else seq "$first" "$last" | sed 's/$/ 1/'; fi) \
    < <(printf '%s\n' "${!reuse_row[@]}"))
  if [ -z "$size" ]; then chunk_size=planned; fi
}

# The chunks as plan lines "chunk K A-B COST", a chunk of reused rows with
# "reused" after; a plan of chunks of a given size and no reused rows has
# none (its chunks follow from the size).
write_planned_chunks() {
  local k
  [ ${#planned_first[@]} -gt 0 ] || return 0
  for ((k = 0; k < ${#planned_first[@]}; k++)); do
    printf 'chunk %s %s-%s %s%s\n' "$((k + 1))" "${planned_first[$k]}" "${planned_last[$k]}" "${planned_cost[$k]}" \
      "${planned_reused[$k]:+ reused}"
  done
}

# Reads the plan's chunk lines, refusing a plan whose chunks do not number
# 1, 2, ... and cover the range in order, each instance once: a line lost or
# changed by hand would otherwise leave instances that no chunk runs.
read_planned_chunks() {
  local key k range cost extra next=$first n=0 wrong=""
  planned_first=() planned_last=() planned_cost=() planned_reused=()
  while read -r key k range cost extra; do
    [ "$key" = chunk ] || continue
    n=$((n + 1))
    if [ -z "$wrong" ]; then
      if ! [[ "$k" =~ ^[0-9]+$ && "$cost" =~ ^[0-9.eE+-]+$ && "$range" =~ ^([0-9]+)-([0-9]+)$ ]]; then
        wrong="its chunk line $n is not \"chunk $n A-B COST\""
      elif [ "$((10#${BASH_REMATCH[1]}))" -ne "$next" ] || [ "$((10#${BASH_REMATCH[2]}))" -lt "$next" ]; then
        if [ "$((10#${BASH_REMATCH[1]}))" -gt "$next" ]; then
          wrong="no chunk holds instances $next-$((10#${BASH_REMATCH[1]} - 1))"
        else
          wrong="chunk $n ($range) does not start at instance $next"
        fi
      elif [ "$((10#$k))" -ne "$n" ]; then
        wrong="its chunk line $n is numbered $k"
      fi
      [ -n "$wrong" ] || next=$((10#${BASH_REMATCH[2]} + 1))
    fi
    planned_first+=("${range%-*}") planned_last+=("${range#*-}") planned_cost+=("$cost")
    planned_reused+=("$([ "$extra" != reused ] || echo reused)")
  done <"$state/plan"
  if [ -z "$wrong" ] && [ "$n" -eq 0 ]; then wrong="it has no chunk lines"; fi
  if [ -z "$wrong" ] && [ "$next" -ne $((last + 1)) ]; then
    if [ "$next" -le "$last" ]; then wrong="no chunk holds instances $next-$last"; else wrong="its chunks pass instance $last"; fi
  fi
  [ -z "$wrong" ] || refuse "the plan $state/plan of instances $first-$last is damaged: $wrong;" \
    "restore it, or add --restart to discard the batch"
}

# The threads of a chunk whose instances, count of them, take eb seconds
# of build and ee of evaluation on one thread, of a batch of total such
# seconds on threads × jobs cores. A chunk whose evaluation outweighs its
# build, of instances of at least 0.3 s of it on average, runs on the
# batch's threads: the evaluation shares them well. So does an instance
# that alone passes the work over the cores. Any other chunk runs on one:
# its build hardly gains (instance 1003 built in 46 s on one thread, 30 s
# on three) and a small evaluation keeps to one thread anyway; or on the
# cores over the processes the memory lets run at once (`least`), where
# fewer may run than there are cores.
threads_awk='
  function chunk_threads(eb, ee, count, total, threads, cores) {
    if (ee >= eb && ee >= 0.3 * count) return threads
    if (count == 1 && eb + ee > total / cores) return threads
    return least > 1 ? least : 1
  }'

# "K T" for the chunks of $@ (chunk numbers) in the order they start: the
# threads T that chunk K runs on. Planned chunks start largest first (their
# seconds on their threads), so that the small ones fill in at the end;
# chunks of a given size in order. The chunks of a plan whose costs have
# no build and evaluation per instance (an earlier version's) keep the
# batch's threads.
chunk_threads() {
  local k
  for k in "$@"; do locate "$k"; printf 'chunk %s %s %s\n' "$k" "$cf" "$cl"; done \
    | awk -v threads="${thread_option[1]:-1}" -v cores="$(batch_cores)" \
      -v least="$(least_threads)" "$threads_awk"'
      $1 == "chunk" { n++; k[n] = $2; lo[n] = $3; hi[n] = $4; next }
      NF >= 5 { build[$1] = $4; eval[$1] = $5 }
      END {
        for (j = 1; j <= n; j++) {
          eb[j] = ee[j] = 0; known[j] = 1
          for (i = lo[j]; i <= hi[j]; i++) {
            if (!(i in build)) { known[j] = 0; break }
            eb[j] += build[i]; ee[j] += eval[i]
          }
          if (known[j]) total += eb[j] + ee[j]
        }
        for (j = 1; j <= n; j++)
          print k[j], known[j] ? chunk_threads(eb[j], ee[j], hi[j] - lo[j] + 1, total, threads, cores) : threads
      }' - "$([ -f "$state/costs" ] && echo "$state/costs" || echo /dev/null)" >"$state/threads.tmp.$$"
  local -A of=()
  while read -r k t; do of[$k]=$t; done <"$state/threads.tmp.$$"
  rm -f -- "$state/threads.tmp.$$"
  for k in $(largest_first "$@"); do printf '%s %s\n' "$k" "${of[$k]}"; done
}

# The cores the batch holds: its jobs times the threads of each.
batch_cores() { echo "$((jobs * ${thread_option[1]:-1}))"; }

# The fewest threads a chunk runs on: the batch's cores over the processes
# that may run at once ($processes), at most its threads.
least_threads() {
  local t=${thread_option[1]:-1} cores
  cores=$(batch_cores)
  local least=$((cores / ${processes:-$cores}))
  [ "$least" -ge 1 ] || least=1
  [ "$least" -le "$t" ] || least=$t
  echo "$least"
}

# The chunks of $@ (chunk numbers) ordered by decreasing planned cost, so the
# largest start first and the small ones fill in at the end.
largest_first() {
  local k
  if [ "$chunk_size" != planned ]; then printf '%s\n' "$@"; return; fi
  for k in "$@"; do printf '%s %s\n' "$k" "${planned_cost[$k - 1]}"; done | sort -k2,2gr -k1,1n | cut -d' ' -f1
}

chunk_description() {
  if [ "$chunk_size" = planned ]; then printf 'planned by size, largest first'; else printf 'of up to %s' "$chunk_size"; fi
}

write_plan() {
  local tmp="$state/plan.tmp.$$" failure
  write_reused_chunks
  failure="$( {
    mkdir -p -- "$state" && {
      printf 'instances %s-%s\nmemory %s\ndiscount-rate %s\nchunk-size %s\n' "$first" "$last" "$memory" "$rate" \
        "$chunk_size"
      [ "$early_start" -eq 0 ] || printf 'early-start 1\n'
      write_planned_chunks
    } >"$tmp" && mv -f -- "$tmp" "$state/plan"; } 2>&1)" || { rm -f -- "$tmp" 2>/dev/null; state_unwritable "${failure##*: }"; }
}

plan_value() { awk -v key="$1" '$1 == key { print $2 }' "$state/plan"; }

discard_state() { rm -rf -- "$state/plan" "$state/merged" "$state/costs" "$state"/chunk-* 2>/dev/null || true; }

# The chunks of a batch that was merged whole stay (in superseded/) until a
# merge of the batch that replaces it has written rows.
set_aside_state() {
  rm -rf "$state/superseded"
  mkdir -p "$state/superseded"
  mv -- "$state/plan" "$state/merged" "$state/costs" "$state"/chunk-* "$state/superseded/" 2>/dev/null || true
}

# Fixes chunk_size: from the plan of the batch under way, or fresh (then
# new_plan is set and the plan is written once the arguments are checked).
settle_plan() {
  if [ "$restart" -eq 1 ]; then discard_state; fi
  if [ -f "$state/plan" ]; then
    local old_instances old_memory old_rate old_size old_early
    old_instances="$(plan_value instances)"
    old_memory="$(plan_value memory)"
    # Plans from before the option ran at the default rate.
    old_rate="$(plan_value discount-rate)"
    old_rate="${old_rate:-0.04}"
    old_size="$(plan_value chunk-size)"
    old_early="$(plan_value early-start)"
    old_early="${old_early:-0}"
    if [ "$old_instances" = "$first-$last" ] && [ "$old_memory" = "$memory" ] && [ "$old_rate" = "$rate" ] \
      && [ "$old_early" = "$early_start" ] \
      && { [ -z "$chunk_size" ] || [ "$chunk_size" = "$old_size" ]; }; then
      chunk_size="$old_size"
      if [ "$chunk_size" = planned ] || grep -q '^chunk ' "$state/plan"; then read_planned_chunks; fi
      return
    fi
    # A merged batch has nothing left to lose; chunk tasks may run side by
    # side, so only a run or --list-chunks replaces a plan.
    if [ -f "$state/merged" ] && [ "$mode" != chunk ] && [ "$mode" != merge ]; then
      # A dry run only shows the new plan.
      [ "$dry_run" -eq 1 ] || set_aside_state
    else
      refuse "an unfinished batch (instances $old_instances, memory $old_memory, discount rate $old_rate," \
        "chunk size $old_size$([ "$old_early" = 0 ] || echo ", early start")) is in $state:" \
        "rerun it with those values to resume, or add --restart to discard it"
    fi
  fi
  # Only a run that holds the batch's lock takes rows of an earlier one:
  # chunk tasks may make a plan side by side.
  if [ "$mode" != chunk ] && [ "$recompute" -eq 0 ]; then find_reusable; fi
  if [ -z "${chunk_size#planned}" ] || [ ${#reuse_row[@]} -gt 0 ]; then cut_chunks "${chunk_size#planned}"; fi
  new_plan=1
}

# Which settings line of an earlier chunk ($1) differs from this batch's,
# as the reason its rows are not reused.
settings_difference() {
  local line key
  while read -r key line; do
    case "$key" in
      memory) [ "$line" = "$memory" ] || { echo memory; return; } ;;
      discount-rate) [ "$line" = "$rate" ] || { echo rate; return; } ;;
    esac
  done <<<"$1"
  local had=0
  [[ "$1" != *"early-start 1"* ]] || had=1
  if [ "$had" -ne "$early_start" ]; then echo baseline; return; fi
  echo build
}

# Finds the rows of the batch set aside (superseded/) that this one may
# take: made with the same settings (the program's file, the memory limit
# and the discount rate) from an instance file whose sha256 is the same now.
# Sets reuse_row[I] to the row of instance I and says how many were reused
# and why the others were not, one line a reason.
declare -A reuse_row=()
reuse_sources=()
find_reusable() {
  local source range a b settings why i line reason digests
  local -A reason_of=() count=()
  reuse_row=() reuse_sources=()
  [ -d "$state/superseded" ] || return 0
  digests="$(instance_digests "$first" "$last")"
  for source in "$state"/superseded/chunk-*-*; do
    [ -d "$source" ] || continue
    range="${source##*/chunk-}" a="${range%-*}" b="${range#*-}"
    [[ "$a" =~ ^[0-9]+$ && "$b" =~ ^[0-9]+$ ]] || continue
    a=$((10#$a < first ? first : 10#$a)) b=$((10#$b > last ? last : 10#$b))
    [ "$a" -le "$b" ] || continue
    settings="$(cat "$source/settings" 2>/dev/null || true)" why=""
    if [ -z "$settings" ]; then why=norecord; elif [ "$settings" != "$(settings_text)" ]; then why="$(settings_difference "$settings")"; fi
    while read -r i reason; do
      [ -n "$i" ] || continue
      if [ -n "$why" ]; then reason=$why; fi
      [ "$reason" = ok ] || [ -n "${reason_of[$i]:-}" ] || reason_of[$i]=$reason
    done < <(printf '%s\n' "$digests" | checked_rows "$source" "$a" "$b" why)
    [ -z "$why" ] || continue
    reuse_sources+=("$source")
    while IFS=$'\t' read -r i line; do
      [ -z "$i" ] || reuse_row[$i]="$line"
    done < <(printf '%s\n' "$digests" | checked_rows "$source" "$a" "$b")
  done
  for i in "${!reason_of[@]}"; do
    [ -z "${reuse_row[$i]+set}" ] || continue
    count[${reason_of[$i]}]=$((${count[${reason_of[$i]}]:-0} + 1))
  done
  [ ${#reuse_row[@]} -gt 0 ] || [ ${#count[@]} -gt 0 ] || return 0
  say "reused ${#reuse_row[@]} row$([ ${#reuse_row[@]} -eq 1 ] || echo s) of an earlier batch of $name"
  for reason in changed gone norecord memory rate baseline build; do
    [ -n "${count[$reason]:-}" ] || continue
    case "$reason" in
      changed) why="their instance files changed" ;;
      gone) why="their instance files are gone" ;;
      norecord) why="nothing records the instance files they were made from" ;;
      memory) why="they were made with another memory limit" ;;
      rate) why="they were made at another discount rate" ;;
      baseline) why="they were made $([ "$early_start" -eq 1 ] && echo without || echo with) the early-start baseline" ;;
      build) why="they were made by another build of $name" ;;
    esac
    say "${count[$reason]} of its rows not reused: $why"
  done
}

# The folders of the chunks of reused rows, finished from the start, with
# the settings and digests their rows were checked against.
write_reused_chunks() {
  local k i digests source
  [ ${#reuse_row[@]} -gt 0 ] || return 0
  digests="$(instance_digests "$first" "$last")"
  for ((k = 1; k <= ${#planned_first[@]}; k++)); do
    [ -n "${planned_reused[$k - 1]}" ] || continue
    locate "$k"
    rm -rf -- "$dir" 2>/dev/null
    write_failure="$( {
      mkdir -p -- "$dir" && ln -sfn ../../../NETSYN "$dir/NETSYN" && settings_text >"$dir/settings" \
        && printf '%s\n' "$digests" | awk -v lo="$cf" -v hi="$cl" '$1 >= lo && $1 <= hi' >"$dir/instance-files" \
        && for ((i = cf; i <= cl; i++)); do printf '%s\n' "${reuse_row[$i]}"; done >"$dir/Results.csv" \
        && for source in "${reuse_sources[@]}"; do cat -- "$source/Results.runs" 2>/dev/null || true; done >"$dir/Results.runs" \
        && : >"$dir/reused" && : >"$dir/finished"; } 2>&1)" || state_unwritable "${write_failure##*: }"
  done
}

# Sets cf and cl to the first and last instance of chunk $1, dir to its directory.
locate() {
  if [ ${#planned_first[@]} -gt 0 ]; then
    cf=${planned_first[$1 - 1]} cl=${planned_last[$1 - 1]}
  else
    cf=$((first + ($1 - 1) * chunk_size))
    cl=$((cf + chunk_size - 1))
    [ "$cl" -le "$last" ] || cl=$last
  fi
  dir="$state/chunk-$cf-$cl"
}
