#!/usr/bin/env bash
# `make cluster-test`: a one-node Slurm cluster on this host, started and
# stopped here, and a real search run on it through future.batchtools with
# the package's own template (tools/cluster-test.R says what it checks).
# Every daemon it starts is stopped by its process id, and its files are
# removed, however the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v munged >/dev/null; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "cluster-test: Slurm and munge are not installed, and only root on Debian can install them here" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends slurm-wlm munge >/dev/null
fi
if [ "$(id -u)" != 0 ]; then
  echo "cluster-test: the daemons of a one-node cluster run as root; run as root" >&2
  exit 1
fi

work=$(mktemp -d /tmp/tekrin-slurm.XXXXXX)
chmod 700 "$work"
pids=()
# Job steps run in slurmstepd processes of their own, which outlive slurmd:
# those that were not running before this test are this test's.
steps_before=" $( (pgrep -x slurmstepd || true) | tr '\n' ' ') "
stop_all() {
  status=$?
  # Cancel what still runs (a step failed mid-search), then stop the daemons
  # and any job step left behind.
  if [ -n "${SLURM_CONF:-}" ]; then
    jobs=$(squeue -h -o %i 2>/dev/null || true)
    if [ -n "$jobs" ]; then
      scancel $jobs 2>/dev/null || true
      for _ in $(seq 50); do [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break; sleep 0.2; done
    fi
  fi
  for pid in $(pgrep -x slurmstepd || true); do
    case "$steps_before" in *" $pid "*) ;; *) pids+=("$pid") ;; esac
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap stop_all EXIT INT TERM

host=$(hostname -s)
cpus=$(nproc)
memory=$(( $(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1024 / 2 ))
mkdir -p "$work/state" "$work/spool" "$work/log" "$work/munge"

# munge: a fresh key and a private socket; munged refuses root without --force.
dd if=/dev/urandom of="$work/munge/key" bs=1 count=1024 status=none
chmod 400 "$work/munge/key"
munged --force --key-file="$work/munge/key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/pid" --log-file="$work/log/munged.log" --seed-file="$work/munge/seed"
for _ in $(seq 50); do [ -s "$work/munge/pid" ] && break; sleep 0.1; done
pids+=("$(cat "$work/munge/pid")")

# Free ports, so that a Slurm already on this host is left alone.
ports=$(python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
[x.bind(("127.0.0.1", 0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))')
read -r ctld_port d_port <<<"$ports"

cat >"$work/slurm.conf" <<EOF
ClusterName=tekrin
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
SlurmdTimeout=300
InactiveLimit=0
MinJobAge=300
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"
# batchtools lists the jobs of $USER, which a root shell may not set
export USER="${USER:-$(id -un)}"

# This cluster keeps no accounting database (slurmdbd), so sacct has nothing
# to read; batchtools asks it for the state of jobs that have left the
# queue. A stand-in answers from slurmctld, which remembers finished jobs
# for MinJobAge seconds.
mkdir -p "$work/bin"
cat >"$work/bin/sacct" <<'SACCT'
#!/usr/bin/env bash
jobs=""
for arg in "$@"; do
  case "$arg" in --jobs=*) jobs="${arg#--jobs=}" ;; esac
done
for job in ${jobs//,/ }; do
  state=$(scontrol show job "$job" -o 2>/dev/null | grep -o 'JobState=[A-Z_]*' | cut -d= -f2)
  [ -n "$state" ] && echo "$state"
done
exit 0
SACCT
chmod +x "$work/bin/sacct"
export PATH="$work/bin:$PATH"

slurmctld -f "$SLURM_CONF"
for _ in $(seq 100); do [ -s "$work/slurmctld.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmctld.pid")")
slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do [ -s "$work/slurmd.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmd.pid")")

ready=""
for _ in $(seq 60); do
  state=$(sinfo -h -n "$host" -o %t 2>/dev/null || true)
  if [ "$state" = "idle" ]; then ready=yes; break; fi
  sleep 1
done
if [ -z "$ready" ]; then
  echo "cluster-test: the node never became idle (state: ${state:-none})" >&2
  tail -n 20 "$work"/log/*.log >&2 || true
  exit 1
fi
echo "cluster-test: one-node Slurm cluster up ($cpus CPUs on $host)"

if ! TEKRIN_CLUSTER_DIR="$work" Rscript "${1:-tools/cluster-test.R}"; then
  echo "cluster-test: the R script failed; the daemons' last words:" >&2
  tail -n 30 "$work"/log/*.log >&2 || true
  exit 1
fi
