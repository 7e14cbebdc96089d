# Sourced by scripts/batch: the plan of a batch (.batch/<program>/plan: its
# range, memory limit, discount rate and chunk size) and its chunks, cut by
# estimated cost unless a chunk size is given; a rerun with the same values
# resumes the plan, another is refused while it is unfinished.

# Instance sizes grow steeply and unevenly, so chunks of equal counts leave
# the large tail to one job. Without --chunk-size the chunks are cut to
# about equal estimated cost and run largest first.

# Writes "instance cost" for every instance of the range to $state/costs.
# An instance's cost is its build plus evaluation time in an earlier
# output's row when there is one; else an estimate from its file, scaled to
# those times where both are known. The estimate grows with the real
# activities and with the widest level of the network (activities with the
# same longest path from the start), which bounds how many run side by side.
estimate_costs() {
  local i files=()
  for ((i = first; i <= last; i++)); do [ -f "NETSYN/Pat$i.dat" ] && files+=("NETSYN/Pat$i.dat"); done
  mkdir -p "$state"
  {
    if [ -f "$output" ]; then awk -v header="$header" -v fields="$header_fields" -v at="$instance_column" \
        -v build="$build_time_column" -v npv="$npv_time_column" '$0 != header {
        gsub(/ , /, ", ")
        if (split($0, f, ", ") == fields) print "row", f[at] + 0, f[build] + (f[npv] == "NA" ? 0 : f[npv]) }' "$output"
    fi
    if [ ${#files[@]} -gt 0 ]; then printf '%s\0' "${files[@]}" | xargs -0 awk '
      function flush(   l, widest) {
        if (instance == "") return
        for (l in width) if (width[l] > widest) widest = width[l]
        print "file", instance, n - 2, widest + 0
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
  } | awk -v lo="$first" -v hi="$last" '
    # Fitted to the build plus evaluation times of instances 1-440 of the
    # default set, whose widest levels hold up to 14 activities; wider ones
    # are not taken to grow on at that rate (the limit bounds the evaluation).
    function size_cost(real, widest) { return exp(0.065 * real + 0.73 * (widest < 14 ? widest : 14)) }
    $1 == "row" && $2 >= lo && $2 <= hi { known[$2] = $3 }
    $1 == "file" { size[$2] = size_cost($3, $4) }
    END {
      for (i in known) if (i in size) { t += known[i]; e += size[i] }
      scale = (t > 0 && e > 0) ? t / e : 1e-6
      for (i = lo; i <= hi; i++) {
        c = (i in known) ? known[i] : (i in size) ? size[i] * scale : 0
        # A process start costs something too.
        printf "%d %.6g\n", i, c + 0.002
      }
    }' >"$state/costs.tmp.$$"
  mv -f "$state/costs.tmp.$$" "$state/costs"
}

planned_first=() planned_last=() planned_cost=()

# Cuts the range into contiguous chunks of about the total cost / (8 jobs)
# each, an instance above that alone; sets chunk_size to "planned".
plan_by_cost() {
  local line
  estimate_costs
  planned_first=() planned_last=() planned_cost=()
  while read -r line; do
    set -- $line
    planned_first+=("$1") planned_last+=("$2") planned_cost+=("$3")
  done < <(awk -v pieces="$((8 * jobs))" '
    { inst[NR] = $1; cost[NR] = $2; total += $2 }
    END {
      target = total / pieces
      for (i = 1; i <= NR; i++) {
        if (open && sum + cost[i] > target * 1.0001) { print from, inst[i - 1], sum; open = 0 }
        if (!open) { from = inst[i]; sum = 0; open = 1 }
        sum += cost[i]
      }
      if (open) print from, inst[NR], sum
    }' "$state/costs")
  chunk_size=planned
}

# The planned chunks as plan lines "chunk K A-B COST".
write_planned_chunks() {
  local k
  [ "$chunk_size" = planned ] || return 0
  for ((k = 0; k < ${#planned_first[@]}; k++)); do
    printf 'chunk %s %s-%s %s\n' "$((k + 1))" "${planned_first[$k]}" "${planned_last[$k]}" "${planned_cost[$k]}"
  done
}

read_planned_chunks() {
  local key k range cost
  planned_first=() planned_last=() planned_cost=()
  while read -r key k range cost; do
    [ "$key" = chunk ] || continue
    planned_first+=("${range%-*}") planned_last+=("${range#*-}") planned_cost+=("$cost")
  done <"$state/plan"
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
  mkdir -p "$state"
  local tmp="$state/plan.tmp.$$"
  {
    printf 'instances %s-%s\nmemory %s\ndiscount-rate %s\nchunk-size %s\n' "$first" "$last" "$memory" "$rate" \
      "$chunk_size"
    [ "$early_start" -eq 0 ] || printf 'early-start 1\n'
    write_planned_chunks
  } >"$tmp"
  mv -f "$tmp" "$state/plan"
}

plan_value() { awk -v key="$1" '$1 == key { print $2 }' "$state/plan"; }

discard_state() { rm -rf "$state/plan" "$state/merged" "$state/costs" "$state"/chunk-*; }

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
      if [ "$chunk_size" = planned ]; then read_planned_chunks; fi
      return
    fi
    # A merged batch has nothing left to lose; chunk tasks may run side by
    # side, so only a run or --list-chunks replaces a plan.
    if [ -f "$state/merged" ] && [ "$mode" != chunk ] && [ "$mode" != merge ]; then
      set_aside_state
    else
      refuse "an unfinished batch (instances $old_instances, memory $old_memory, discount rate $old_rate," \
        "chunk size $old_size$([ "$old_early" = 0 ] || echo ", early start")) is in $state:" \
        "rerun it with those values to resume, or add --restart to discard it"
    fi
  fi
  if [ -z "$chunk_size" ]; then plan_by_cost; fi
  new_plan=1
}

# Sets cf and cl to the first and last instance of chunk $1, dir to its directory.
locate() {
  if [ "$chunk_size" = planned ]; then
    cf=${planned_first[$1 - 1]} cl=${planned_last[$1 - 1]}
  else
    cf=$((first + ($1 - 1) * chunk_size))
    cl=$((cf + chunk_size - 1))
    [ "$cl" -le "$last" ] || cl=$last
  fi
  dir="$state/chunk-$cf-$cl"
}
