# Sourced by scripts/batch: the locks that keep one writer at a time, on the
# batch's state folder (one run of a program in a directory), on each chunk
# and on the output, whose lock is the one the programs take beside their
# Results.csv.

# The reason of a failed redirection, from bash's message "...: reason".
open_failure() { local text; text="$({ eval "$1"; } 2>&1 >/dev/null)" || true; printf '%s' "${text##*: }"; }

# Holds an exclusive lock on file $1 on descriptor $4 (9 unless given) until
# the script ends (its children, the chunks' programs among them, hold it
# with it). Another holder is refused with message $2 and exit status $3. A
# lock file that cannot serve (a symbolic link, which is never followed, a
# directory, one that cannot be opened) refuses the run with exit status 2;
# only a file system that refuses locks gets a warning and the run goes on.
hold_lock() {
  local file="$1" busy="$2" status="$3" fd="${4:-9}" rc=0 reason=""
  if [ -L "$file" ]; then
    reason="is a symbolic link"
  elif [ -e "$file" ] && [ ! -f "$file" ]; then
    reason="is not a regular file"
  elif [ ! -e "$file" ] && ! : 2>/dev/null >>"$file"; then
    reason="cannot be created ($(open_failure ": >>\"\$file\""))"
  elif ! eval "exec $fd<\"\$file\"" 2>/dev/null; then
    reason="cannot be opened ($(open_failure ": <\"\$file\""))"
  fi
  if [ -n "$reason" ]; then
    say "the lock file $(shown "$file") $reason; remove it or run elsewhere"
    exit "$exit_usage"
  fi
  reason="$(LC_ALL=C flock -n -E 75 "$fd" 2>&1)" || rc=$?
  case "$rc" in
    0) ;;
    75) say "$busy"; exit "$status" ;;
    *)
      case "$reason" in
        *"No locks available"* | *"Operation not supported"* | *"Function not implemented"*)
          say "warning: $(shown "$file") cannot be locked (${reason##*: }); make sure no other run uses it" ;;
        *) say "the lock file $(shown "$file") cannot be locked (${reason##*: }); remove it or run elsewhere"; exit "$exit_usage" ;;
      esac ;;
  esac
}

# The output's lock is the one a program takes beside its Results.csv, so
# that one file has one writer at a time, a program or a merge of any
# batch. Where it cannot even be created (a missing or read-only folder),
# nothing can be written there: a merge then goes on to say why, a run is
# refused before it runs anything.
output_locked=0
hold_output_lock() {
  [ "$output_locked" -eq 0 ] || return 0
  local file="$output.lock"
  if [ ! -e "$file" ] && [ ! -L "$file" ] && ! : 2>/dev/null >>"$file"; then
    [ "$mode" != run ] || refuse "$(shown "$output") cannot be written: $(shown "$file") cannot be created ($(open_failure ": >>\"\$file\""))"
    return 0
  fi
  hold_lock "$file" "another run is writing $(shown "$output") (it holds $(shown "$file")); wait for it to end" "$exit_usage" 8
  output_locked=1
}

# Holds $1 of the batch's NPV_BATCH_CORES cores until the script ends: a
# lock on each of as many of the files $state/cores/1..N, kept on open
# descriptors that the program inherits, so that the kernel lets them go
# however it ends. One chunk at a time takes them (it holds the queue
# lock meanwhile), in the order the run started them (NPV_BATCH_TURN; the
# file turn holds the next), so that a chunk waiting for several cores is
# not passed by the chunks of one thread after it; one whose turn does not
# come in 3 s (a chunk before it ended early) goes anyway. Returns 1 when
# the files cannot be made.
take_cores() {
  local want="$1" slots="$NPV_BATCH_CORES" folder="$state/cores" queue fd s held=0 rc
  is_count "$slots" && [ "$slots" -ge 1 ] || return 1
  [ "$want" -le "$slots" ] || want=$slots
  mkdir -p -- "$folder" 2>/dev/null && exec {queue}>>"$folder/queue" || return 1
  # The waiting flock holds none of the batch's other locks. Where the
  # file system refuses locks (hold_lock has warned) the cores go untaken.
  local turn=${NPV_BATCH_TURN:-0} next waited=0
  while :; do
    flock "$queue" 8>&- 9>&- 2>/dev/null || { exec {queue}>&-; return 0; }
    next="$(cat "$folder/turn" 2>/dev/null || true)"
    is_count "${next:-x}" || next=1
    [ "$turn" -gt "$next" ] && [ "$waited" -lt 60 ] || break
    flock -u "$queue"
    sleep 0.05
    waited=$((waited + 1))
  done
  [ "$turn" -lt "${next:-0}" ] || echo "$((turn + 1))" >"$folder/turn" 2>/dev/null || true
  while :; do
    for ((s = 1; s <= slots && held < want; s++)); do
      exec {fd}>>"$folder/$s" || { exec {queue}>&-; return 1; }
      rc=0
      flock -n -E 75 "$fd" 8>&- 9>&- 2>/dev/null || rc=$?
      case "$rc" in
        0) held=$((held + 1)) ;;
        75) exec {fd}>&- ;;
        *) exec {fd}>&- {queue}>&-; return 0 ;;
      esac
    done
    [ "$held" -lt "$want" ] || break
    sleep 0.2
  done
  exec {queue}>&-
}
