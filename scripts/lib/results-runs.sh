# The runs that wrote the rows of a Results.csv, read from the run record
# Results.runs beside it (its columns by name, as the programs write it).
# Sourced by the scripts that describe a file's rows: they say when the rows
# come from runs that differ, and name in their titles what the runs were.
#
# Which run wrote a row: the rows of an instance, from the last to the
# first, go to the runs whose instances field covers it, from the last to
# the first. A run that starts at instance 1 starts a fresh file (the
# earlier one is moved aside) and any other run appends, so the latest run
# that covers an instance wrote the row of it that stands last; an earlier
# row of the same instance (a run that appended over instances the file
# already held) belongs to an earlier run. Rows beyond the runs that cover
# them go to the first of those runs. A line of an older layout, without
# the instances field, is taken to cover first_instance..last_instance.

# An awk function for the scripts' messages: ranges(SET, LO, HI) gives the
# instances of SET (its keys, LO to HI) as ascending ranges, "1-4,7", as
# the run record writes them.
results_ranges_awk='
  function ranges(set, lo, hi,   k, text, start) {
    text = ""
    for (k = lo; k <= hi + 1; k++) {
      if ((k in set) && k <= hi) { if (start == "") start = k; continue }
      if (start == "") continue
      text = text (text == "" ? "" : ",") start (k - 1 > start ? "-" (k - 1) : "")
      start = ""
    }
    return text
  }'

# results_runs CSV HEADER FIELDS INSTANCE_COLUMN WHO ROWS_FILE
# HEADER and FIELDS are the results header and its number of columns,
# INSTANCE_COLUMN the place of INSTANCE in it. Writes ROWS_FILE: one line
# "LINE<tab>program<tab>version<tab>limit<tab>rate" for each result row of
# CSV (LINE is its line number) whose run is known. Says on standard error,
# each line starting with "WHO: ", when the runs differ in program,
# version, memory limit or discount rate (netprofile's rate is left out: it
# computes no NPV), when a row's run is not known and when the record is of
# the older layout. Sets runs_recorded (1 when Results.runs was read) and,
# for each of runs_program, runs_version, runs_memory, runs_rate, the one
# value of the rows' runs ("" when not recorded), or the values joined ("a
# and b", "a, b and c") with runs_<field>_count their number.
results_runs() {
  local csv="$1" header="$2" fields="$3" instance="$4" who="$5" out="$6" record field count text
  record="$(dirname "$csv")/Results.runs"
  runs_recorded=0
  for field in program version memory rate; do
    printf -v "runs_$field" '%s' ""
    printf -v "runs_${field}_count" '%d' 0
  done
  : >"$out"
  # An empty record is as none.
  [ -e "$record" ] && { [ ! -f "$record" ] || [ -s "$record" ]; } || return 0
  if [ ! -f "$record" ] || [ ! -r "$record" ]; then
    printf '%s: cannot read "%s": the rows are not traced to their runs\n' "$who" "$record" >&2
    return 0
  fi
  runs_recorded=1
  while IFS=$'\t' read -r field count text; do
    printf -v "runs_$field" '%s' "$text"
    printf -v "runs_${field}_count" '%d' "$count"
  done < <(awk -F'\t' -v header="$header" -v fields="$fields" -v cInstance="$instance" -v who="$who" -v out="$out" \
    "$results_ranges_awk"'
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    function instances(set, count, lo, hi) {
      return (count == 1 ? "instance " : "instances ") ranges(set, lo, hi)
    }
    function covers(r, k,   j) {
      for (j = 1; j <= parts[r]; j++) if (k >= from[r, j] && k <= to[r, j]) return 1
      return 0
    }
    # "a", "a and b", "a, b and c".
    function joined(list, n,   i, text) {
      text = list[1]
      for (i = 2; i <= n; i++) text = text (i == n ? " and " : ", ") list[i]
      return text
    }
    FNR == 1 && NR == 1 {
      for (i = 1; i <= NF; i++) col[$i] = i
      old = !("instances" in col)
      next
    }
    NR == FNR {
      runs++
      value[runs, "program"] = ("program" in col) ? $col["program"] : ""
      value[runs, "version"] = ("version" in col) ? $col["version"] : ""
      value[runs, "memory"] = ("memory_limit_mb" in col) ? $col["memory_limit_mb"] : ""
      value[runs, "rate"] = ("discount_rate" in col) ? $col["discount_rate"] : ""
      list = old ? "" : $col["instances"]
      if (list == "" && !old) fellBack = 1
      if (list == "") {
        a = $col["first_instance"]; b = $col["last_instance"]
        list = (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/) ? a "-" b : "-"
      }
      parts[runs] = 0
      n = split(list, piece, ",")
      for (j = 1; j <= n; j++) {
        if (piece[j] ~ /^[0-9]+$/) { a = b = piece[j] }
        else if (piece[j] ~ /^[0-9]+-[0-9]+$/) { split(piece[j], ab, "-"); a = ab[1]; b = ab[2] }
        else continue
        parts[runs]++; from[runs, parts[runs]] = a + 0; to[runs, parts[runs]] = b + 0
      }
      next
    }
    FNR == 1 { FS = ","; $0 = $0 }
    $0 == header || NF != fields { next }
    {
      k = trim($cInstance)
      if (k !~ /^[0-9]+$/) next
      rows++; line[rows] = FNR; inst[rows] = k + 0
    }
    END {
      split("program version memory rate", name, " ")
      split("programs,versions,memory limits,discount rates", label, ",")
      if (old || fellBack)
        printf "%s: Results.runs has lines without the instances field (an older layout): each is taken to have written the rows of first_instance..last_instance\n", who > "/dev/stderr"
      for (r = rows; r >= 1; r--) {
        k = inst[r]; seen[k]++; found = 0; first = 0
        for (run = runs; run >= 1; run--) {
          if (!covers(run, k)) continue
          first = run
          if (++found == seen[k]) break
        }
        if (!first) {
          unknown[k] = 1; unknowns++
          if (unknowns == 1 || k < ulo) ulo = k; if (unknowns == 1 || k > uhi) uhi = k
          continue
        }
        run = (found == seen[k]) ? run : first
        printf "%d\t%s\t%s\t%s\t%s\n", line[r], value[run, "program"], value[run, "version"], value[run, "memory"], value[run, "rate"] > out
        for (f = 1; f <= 4; f++) {
          if (name[f] == "rate" && value[run, "program"] == "netprofile") continue
          v = value[run, name[f]]
          if (!((f, v) in any)) { any[f, v] = 1; distinct[f]++; which[f, distinct[f]] = v }
          if (!((f, v, k) in has)) {
            has[f, v, k] = 1; count[f, v]++
            if (count[f, v] == 1 || k < lo[f, v]) lo[f, v] = k
            if (count[f, v] == 1 || k > hi[f, v]) hi[f, v] = k
          }
        }
      }
      if (unknowns) {
        n = 0; for (k in unknown) n++
        printf "%s: no line of Results.runs covers the rows of %s: their run is not known\n", who, instances(unknown, n, ulo, uhi) > "/dev/stderr"
      }
      for (f = 1; f <= 4; f++) {
        n = distinct[f]
        # The values in the order of the first instance each wrote.
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
          if (lo[f, which[f, j]] < lo[f, which[f, i]]) { t = which[f, i]; which[f, i] = which[f, j]; which[f, j] = t }
        for (i = 1; i <= n; i++) {
          v = which[f, i]; shown[i] = (v == "" ? "not recorded" : v)
          if (name[f] == "memory" && v != "") shown[i] = v " MB"
        }
        if (n > 1) {
          text = ""
          for (i = 1; i <= n; i++) {
            v = which[f, i]; delete set
            for (key in has) { split(key, p, SUBSEP); if (p[1] == f && p[2] == v) set[p[3]] = 1 }
            text = text (i > 1 ? "; " : "") shown[i] " for " instances(set, count[f, v], lo[f, v], hi[f, v])
          }
          printf "%s: the rows come from runs of different %s: %s\n", who, label[f], text > "/dev/stderr"
        }
        if (name[f] == "memory") for (i = 1; i <= n; i++) shown[i] = which[f, i]
        printf "%s\t%d\t%s\n", name[f], n, n == 1 && which[f, 1] == "" ? "" : joined(shown, n)
      }
    }' "$record" "$csv")
}

# results_runs_heading PROGRAM MEMORY: what the runs were, for a title:
# "npveval 1.0.0, memory limit 4096 MB, discount rate 0.04". PROGRAM and
# MEMORY (MB) stand for the runs' when given; netprofile's rate is left
# out, as it computes no NPV.
results_runs_heading() {
  local program="${1:-$runs_program}" memory="$2" text
  text="${program:-program not recorded}"
  case "$runs_version_count" in 0) ;; 1) [ -z "$runs_version" ] || text+=" $runs_version" ;; *) text+=", versions $runs_version" ;; esac
  if [ -n "$memory" ]; then text+=", memory limit $memory MB"
  elif [ "$runs_memory_count" -gt 1 ]; then text+=", memory limits $runs_memory MB"
  elif [ -n "$runs_memory" ]; then text+=", memory limit $runs_memory MB"
  else text+=", memory limit not recorded"; fi
  if [ "$program" != netprofile ]; then
    if [ "$runs_rate_count" -gt 1 ]; then text+=", discount rates $runs_rate"
    elif [ -n "$runs_rate" ]; then text+=", discount rate $runs_rate"
    else text+=", discount rate not recorded"; fi
  fi
  printf '%s\n' "$text"
}
