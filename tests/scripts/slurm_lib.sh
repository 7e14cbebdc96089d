# A single-node Slurm cluster of this machine's own, for the tests; sourced,
# not run. Everything lives under one fresh folder: munge's key and socket,
# slurm.conf, the daemons' state, spool, pid and log files. The daemons listen
# on 127.0.0.1 only, on ports found free, so that two runs at once (two
# checkouts testing) never meet. Runs as root (the daemons need it).
#
#   start_cluster       makes $cluster, starts munged, slurmctld and slurmd,
#                       exports SLURM_CONF and waits for the node to be idle
#   stop_cluster        cancels every job, waits for the queue to drain, shuts
#                       the daemons down and waits for them; safe to call twice
#   cluster_leftovers   prints the processes still tied to $cluster
#   job_state ID        JobState of job ID (of its first task for an array)
#   wait_job ID SEC     waits until job ID (every task of an array) has ended,
#                       prints its final JobState

# iproute2 for ss, which finds free ports.
readonly cluster_packages="slurmctld slurmd slurm-client munge iproute2"
cluster="" cluster_pids=() cluster_guard=""

cluster_say() { printf 'slurm cluster: %s\n' "$*" >&2; }

is_listening() { [ -n "$(ss -Hltn "( sport = :$1 )")" ]; }

# A port below the kernel's ephemeral range that nobody listens on now and
# that is none of $@.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    if ! is_listening "$p" && [[ " $* " != *" $p "* ]]; then
      printf '%s' "$p"
      return
    fi
  done
}

# Waits up to $2 seconds for file $1 to hold something.
wait_nonempty() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

start_cluster() {
  local cpus memory ctld_port slurmd_port i state
  cluster="$(mktemp -d "${TMPDIR:-/tmp}/npv-slurm.XXXXXX")"
  # munged wants its socket's folder, and the folders above it, not writable
  # by others; the jobs' user (root) reads them.
  chmod 755 "$cluster"
  mkdir -m 755 "$cluster/munge"
  mkdir -m 700 "$cluster/state" "$cluster/spool"
  mungekey -c -k "$cluster/munge/munge.key" 2>"$cluster/mungekey.log" \
    || { cat "$cluster/mungekey.log" >&2; return 1; }
  munged --socket="$cluster/munge/munge.sock" --key-file="$cluster/munge/munge.key" \
    --log-file="$cluster/munge/munged.log" --pid-file="$cluster/munge/munged.pid" \
    --seed-file="$cluster/munge/munged.seed" --origin=127.0.0.1 </dev/null >/dev/null 2>&1 \
    || { cat "$cluster/munge/munged.log" >&2; return 1; }
  wait_nonempty "$cluster/munge/munged.pid" 10 || { cluster_say "munged did not start"; return 1; }
  cluster_pids+=("$(cat "$cluster/munge/munged.pid")")

  cpus="$(nproc)"
  [ "$cpus" -le 4 ] || cpus=4
  # Below the machine's memory, or slurmd declares the node invalid.
  memory=$(($(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo) / 2))
  [ "$memory" -le 4096 ] || memory=4096

  # Two runs could find the same free port: pick and bind under one lock.
  # The daemons must not inherit its descriptor.
  exec 8>>"${TMPDIR:-/tmp}/npv-slurm-ports.lock"
  flock -w 120 8 || { cluster_say "the port lock stayed busy"; return 1; }
  ctld_port="$(free_port)"
  slurmd_port="$(free_port "$ctld_port")"
  export SLURM_CONF="$cluster/slurm.conf"
  cat >"$SLURM_CONF" <<EOF
ClusterName=npvtest
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge/munge.sock
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
# Start what is eligible at once (a test cluster has no throughput to save).
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MailProg=/bin/true
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -f "$SLURM_CONF" </dev/null >"$cluster/slurmctld.out" 2>&1 8>&- \
    || { cat "$cluster/slurmctld.out" "$cluster/slurmctld.log" >&2; exec 8>&-; return 1; }
  wait_nonempty "$cluster/slurmctld.pid" 20 || { cluster_say "slurmctld wrote no pid"; exec 8>&-; return 1; }
  cluster_pids+=("$(cat "$cluster/slurmctld.pid")")
  slurmd -f "$SLURM_CONF" -N localhost </dev/null >"$cluster/slurmd.out" 2>&1 8>&- \
    || { cat "$cluster/slurmd.out" "$cluster/slurmd.log" >&2; exec 8>&-; return 1; }
  wait_nonempty "$cluster/slurmd.pid" 20 || { cluster_say "slurmd wrote no pid"; exec 8>&-; return 1; }
  cluster_pids+=("$(cat "$cluster/slurmd.pid")")
  for ((i = 0; i < 200; i++)); do
    is_listening "$ctld_port" && is_listening "$slurmd_port" && break
    sleep 0.1
  done
  exec 8>&-
  [ "$i" -lt 200 ] || { cluster_say "the daemons do not listen on $ctld_port and $slurmd_port"; return 1; }

  # Should this shell be killed outright, a guard outside its process group
  # still stops the cluster.
  : >"$cluster/running"
  printf '%s\n' "${cluster_pids[*]}" >"$cluster/pids"
  setsid bash -c 'while [ -e "$1/running" ]; do
      if ! kill -0 "$2" 2>/dev/null; then
        . "$3"; cluster="$1"; read -ra cluster_pids <"$1/pids"; stop_cluster; rm -rf "$1"; exit
      fi
      sleep 1
    done' guard "$cluster" "$$" "${BASH_SOURCE[0]}" </dev/null >/dev/null 2>&1 &
  cluster_guard=$!

  for ((i = 0; i < 300; i++)); do
    state="$(sinfo -h -o %t 2>/dev/null || true)"
    [ "$state" = idle ] && return 0
    sleep 0.1
  done
  cluster_say "the node is \"$state\", not idle, after 30 s"
  return 1
}

wait_gone() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

stop_cluster() {
  local i pid
  [ -n "$cluster" ] && [ -d "$cluster" ] || return 0
  rm -f "$cluster/running"
  if [ -n "${SLURM_CONF:-}" ] && [ -f "$SLURM_CONF" ] && [ -s "$cluster/slurmctld.pid" ]; then
    # Jobs still running when the daemons go would leave their step
    # daemons behind.
    scancel --user="$(id -un)" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.1
    done
    scontrol shutdown >/dev/null 2>&1 || true
  fi
  # slurmctld and slurmd, then munged, which they need to the end.
  for pid in "${cluster_pids[@]:1}"; do
    wait_gone "$pid" 30 && continue
    cluster_say "process $pid outlived the shutdown; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ ${#cluster_pids[@]} -gt 0 ]; then
    munged --socket="$cluster/munge/munge.sock" -s >/dev/null 2>&1 || kill "${cluster_pids[0]}" 2>/dev/null || true
    wait_gone "${cluster_pids[0]}" 10 || kill -KILL "${cluster_pids[0]}" 2>/dev/null || true
  fi
  if [ -n "$cluster_guard" ]; then wait "$cluster_guard" 2>/dev/null || true; fi
  cluster_pids=() cluster_guard=""
}

# Processes whose command line or environment names the cluster's folder:
# the daemons, step daemons and jobs (they carry SLURM_CONF).
cluster_leftovers() {
  local p words
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" != "$$" ] && [ "${p#/proc/}" != "$BASHPID" ] || continue
    # Builtins only: a helper process would carry the name itself.
    words=()
    mapfile -d "" words 2>/dev/null <"$p/cmdline" || continue
    mapfile -d "" -O "${#words[@]}" words 2>/dev/null <"$p/environ" || true
    if [[ "${words[*]}" == *"$cluster"* ]]; then printf '%s %s\n' "${p#/proc/}" "${words[0]:-?}"; fi
  done
}

job_state() { scontrol -o show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1; }

# Each task of an array is its own line; the job has ended when none is
# pending, running or completing.
wait_job() {
  local id="$1" seconds="$2" i states
  for ((i = 0; i < seconds * 5; i++)); do
    states="$(scontrol -o show job "$id" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | sort -u | tr '\n' ' ')"
    if [ -n "$states" ] && ! [[ "$states" =~ (PENDING|RUNNING|COMPLETING|CONFIGURING|SUSPENDED|REQUEUED) ]]; then
      printf '%s' "${states% }"
      return 0
    fi
    sleep 0.2
  done
  printf 'still %s' "${states:-unknown}"
  return 1
}
