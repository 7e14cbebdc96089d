# A Slurm cluster of this machine's own, for the tests; sourced, not run.
# Everything lives under one fresh folder: munge's key and socket,
# slurm.conf, the daemons' state, spool, pid and log files. The daemons listen
# on ports found free, so that two runs at once (two checkouts testing) never
# meet. Runs as root (the daemons need it).
#
# One node listens on 127.0.0.1. Several nodes each get a network namespace
# and a host name of their own, and the controller a namespace too, joined
# by a bridge on a private subnet that only this machine routes; each
# daemon listens on any address of its namespace, which has no other. The
# namespaces are entered with nsenter, which keeps the mounts (ip netns exec
# would mount a sysfs of its own, without the control groups slurmd reads).
#
#   start_cluster [N]   makes $cluster, starts munged, slurmctld and N slurmd
#                       (default 1: node "localhost"; else node1..nodeN),
#                       exports SLURM_CONF and waits for every node to be idle
#   stop_cluster        cancels every job, waits for the queue to drain, shuts
#                       the daemons down and waits for them, removes the
#                       namespaces and the bridge; safe to call twice
#   cluster_leftovers   prints the processes still tied to $cluster, and the
#                       namespaces and links of its network still there
#   job_state ID        JobState of job ID (of its first task for an array)
#   wait_job ID SEC     waits until job ID (every task of an array) has ended,
#                       prints its final JobState

# iproute2 for ss, which finds free ports, and ip for the nodes' network;
# util-linux for nsenter and unshare.
readonly cluster_packages="slurmctld slurmd slurm-client munge iproute2 util-linux"
cluster="" cluster_pids=() cluster_guard=""

cluster_say() { printf 'slurm cluster: %s\n' "$*" >&2; }

# Whether port $1 is listened on, in network namespace $2 if given.
is_listening() {
  if [ -n "${2:-}" ]; then
    [ -n "$(nsenter --net="/run/netns/$2" ss -Hltn "( sport = :$1 )")" ]
  else
    [ -n "$(ss -Hltn "( sport = :$1 )")" ]
  fi
}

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

# The network of the nodes of $cluster, one "bridge NAME" or "netns NAME"
# a line, in $cluster/network, which names each part before it is made, so
# that a cleanup finds whatever was. $cluster/network-tag keeps the tag in
# every name, for the check that nothing is left.
network_names() { if [ -f "$cluster/network" ]; then cat "$cluster/network"; fi; }

# A 10.x.y.0/24 subnet that no address or route of this machine is in.
free_subnet() {
  local taken subnet
  taken="$(ip -o addr show; ip route show table all 2>/dev/null)"
  while :; do
    subnet="10.$((100 + RANDOM % 150)).$((RANDOM % 250))"
    [[ "$taken" == *" $subnet."* ]] || break
  done
  printf '%s' "$subnet"
}

# Makes the bridge at $subnet.254 and N + 1 namespaces: $tag-0 for the
# controller at $subnet.1, $tag-i for node i at $subnet.(10 + i). The names
# carry a tag of this cluster, within the 15 bytes a link name may have.
make_node_network() {
  local n="$1" tag i ns address
  # Under the port lock, so that no other cluster takes the tag meanwhile.
  while :; do
    tag="$(printf '%05d' $((RANDOM % 100000)))"
    ip link show "npvb$tag" >/dev/null 2>&1 || break
  done
  printf '%s\n' "$tag" >"$cluster/network-tag"
  subnet="$(free_subnet)"
  bridge="npvb$tag"
  printf 'bridge %s\n' "$bridge" >"$cluster/network"
  ip link add "$bridge" type bridge || return 1
  ip addr add "$subnet.254/24" dev "$bridge" && ip link set "$bridge" up || return 1
  for ((i = 0; i <= n; i++)); do
    ns="npv$tag-$i"
    printf 'netns %s\n' "$ns" >>"$cluster/network"
    ip netns add "$ns" || return 1
    printf 'veth %s\n' "npvh$tag$i" >>"$cluster/network"
    ip link add "npvh$tag$i" type veth peer name "npvn$tag$i" || return 1
    ip link set "npvn$tag$i" netns "$ns" && ip link set "npvh$tag$i" master "$bridge" \
      && ip link set "npvh$tag$i" up || return 1
    address="$subnet.$((i == 0 ? 1 : 10 + i))"
    nsenter --net="/run/netns/$ns" sh -c 'ip link set lo up && ip addr add "$1/24" dev "$2" && ip link set "$2" up' \
      _ "$address" "npvn$tag$i" || return 1
  done
}

# The namespace of node $1 (0: the controller's).
node_namespace() { network_names | awk -v i="$1" '$1 == "netns" && n++ == i { print $2 }'; }

# Removes what network_names lists. A veth pair would go with its
# namespace, but only once the kernel has got round to it.
remove_node_network() {
  local kind name
  while read -r kind name; do
    case "$kind" in
      netns) ip netns del "$name" 2>/dev/null || true ;;
      bridge | veth) ip link del "$name" 2>/dev/null || true ;;
    esac
  done < <(network_names)
  rm -f "$cluster/network"
}

start_cluster() {
  local nodes="${1:-1}" cpus memory ctld_port slurmd_port i state ctld_address node_lines partition_nodes
  local subnet bridge listen ctld_ns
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
  # Several nodes have one CPU each, so that the tasks must spread.
  [ "$nodes" -eq 1 ] || cpus=1
  # Below the machine's memory, or slurmd declares the node invalid.
  memory=$(($(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo) / 2))
  [ "$memory" -le 4096 ] || memory=4096

  # Two runs could find the same free port: pick and bind under one lock.
  # The daemons must not inherit its descriptor.
  exec 8>>"${TMPDIR:-/tmp}/npv-slurm-ports.lock"
  flock -w 120 8 || { cluster_say "the port lock stayed busy"; return 1; }
  ctld_port="$(free_port)"
  slurmd_port="$(free_port "$ctld_port")"
  if [ "$nodes" -eq 1 ]; then
    ctld_address=127.0.0.1 partition_nodes=localhost listen=NoCtldInAddrAny,NoInAddrAny
    node_lines="NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN"
  else
    make_node_network "$nodes" || { cluster_say "the nodes' network could not be made"; exec 8>&-; return 1; }
    # The daemons listen on any address of their own namespaces (bound to
    # one address, they would look their host names up, which no resolver
    # here knows).
    ctld_address="$subnet.1" partition_nodes="node[1-$nodes]" node_lines="" listen=""
    for ((i = 1; i <= nodes; i++)); do
      node_lines+="${node_lines:+$'\n'}NodeName=node$i NodeAddr=$subnet.$((10 + i)) CPUs=$cpus RealMemory=$memory State=UNKNOWN"
    done
  fi
  export SLURM_CONF="$cluster/slurm.conf"
  cat >"$SLURM_CONF" <<EOF
ClusterName=npvtest
SlurmctldHost=localhost($ctld_address)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
${listen:+CommunicationParameters=$listen}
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
SlurmdPidFile=$cluster/slurmd$([ "$nodes" -eq 1 ] || echo -%n).pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd$([ "$nodes" -eq 1 ] || echo -%n).log
$node_lines
PartitionName=test Nodes=$partition_nodes Default=YES MaxTime=INFINITE State=UP
EOF
  # Each node its own spool.
  [ "$nodes" -eq 1 ] || sed -i 's|^SlurmdSpoolDir=.*|&/%n|' "$SLURM_CONF"
  ctld_ns=()
  [ "$nodes" -eq 1 ] || ctld_ns=(nsenter --net="/run/netns/$(node_namespace 0)")
  "${ctld_ns[@]}" slurmctld -f "$SLURM_CONF" </dev/null >"$cluster/slurmctld.out" 2>&1 8>&- \
    || { cat "$cluster/slurmctld.out" "$cluster/slurmctld.log" >&2; exec 8>&-; return 1; }
  wait_nonempty "$cluster/slurmctld.pid" 20 || { cluster_say "slurmctld wrote no pid"; exec 8>&-; return 1; }
  cluster_pids+=("$(cat "$cluster/slurmctld.pid")")
  if [ "$nodes" -eq 1 ]; then
    slurmd -f "$SLURM_CONF" -N localhost </dev/null >"$cluster/slurmd.out" 2>&1 8>&- \
      || { cat "$cluster/slurmd.out" "$cluster/slurmd.log" >&2; exec 8>&-; return 1; }
    wait_nonempty "$cluster/slurmd.pid" 20 || { cluster_say "slurmd wrote no pid"; exec 8>&-; return 1; }
    cluster_pids+=("$(cat "$cluster/slurmd.pid")")
  else
    # Each node in its namespace under its own host name, which its jobs
    # (and the programs' run records) see.
    for ((i = 1; i <= nodes; i++)); do
      mkdir -m 700 "$cluster/spool/node$i"
      nsenter --net="/run/netns/$(node_namespace "$i")" \
        unshare --uts sh -c 'hostname "$1" && exec slurmd -f "$2" -N "$1"' _ "node$i" "$SLURM_CONF" \
        </dev/null >"$cluster/slurmd-node$i.out" 2>&1 8>&- \
        || { cat "$cluster/slurmd-node$i.out" "$cluster/slurmd-node$i.log" >&2; exec 8>&-; return 1; }
      wait_nonempty "$cluster/slurmd-node$i.pid" 20 || { cluster_say "slurmd of node$i wrote no pid"; exec 8>&-; return 1; }
      cluster_pids+=("$(cat "$cluster/slurmd-node$i.pid")")
    done
  fi
  for ((i = 0; i < 200; i++)); do
    if [ "$nodes" -eq 1 ]; then
      is_listening "$ctld_port" && is_listening "$slurmd_port" && break
    else
      is_listening "$ctld_port" "$(node_namespace 0)" && break
    fi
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
    state="$(sinfo -h -N -o %t 2>/dev/null | sort -u | tr '\n' ' ' || true)"
    [ "$state" = "idle " ] && [ "$(sinfo -h -N -o %N 2>/dev/null | wc -l)" -eq "$nodes" ] && return 0
    sleep 0.1
  done
  cluster_say "the nodes are \"${state% }\", not idle, after 30 s"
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
  remove_node_network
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
  local tag
  tag="$(cat "$cluster/network-tag" 2>/dev/null || true)"
  if [ -n "$tag" ]; then
    ip netns list 2>/dev/null | awk -v t="npv$tag-" 'index($1, t) == 1 { print "namespace " $1 }'
    ip -o link show 2>/dev/null | awk -F': ' -v t="$tag" '$2 ~ ("^npv[bhn]" t) { sub(/@.*/, "", $2); print "link " $2 }'
  fi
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
