#!/usr/bin/env bash
# Figures of a connected session (Release build): CPU used by `veltrano-cli up` over 60 seconds
# in datapath mode (heartbeats every 10 s as the orchestrator sets by default, counters every
# 2 s from zorvik-dispatch), its peak RSS, and the wall time from the program's start to
# "connected" next to the sum of zorvik-sim's handler times for the requests of that connect.
# Usage: bash bench/session_figures.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/build.sh >/dev/null
cli=$PWD/build/veltrano-cli
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELTRANO_DISPATCH_SOCKET="$XDG_RUNTIME_DIR/dispatch.sock"
scenario=bench/session-scenario.json

build/tools/sim/zorvik-sim --scenario "$scenario" --record "$home/requests.jsonl" >"$home/sim.out" &
pids+=($!)
build/tools/sim/zorvik-dispatch --socket "$VELTRANO_DISPATCH_SOCKET" >"$home/dispatch.out" &
pids+=($!)
for _ in $(seq 150); do
  grep -q listening "$home/sim.out" && grep -q listening "$home/dispatch.out" && break
  sleep 0.1
done
ready=$(cat "$home/sim.out")
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null
printf 'y\nAlice#2024\n' | $cli login acme --user alice >/dev/null
before=$(wc -l <"$home/requests.jsonl")

start_ns=$(date +%s%N)
$cli up --scenario "$scenario" --seconds $((seconds + 10)) >"$home/up.out" &
up_pid=$!
pids+=($up_pid)
until grep -q '^connect ' "$home/up.out"; do sleep 0.005; done
connected_ns=$(date +%s%N)
grep -q '^connect 0' "$home/up.out" || { cat "$home/up.out"; exit 1; }
sleep 3  # the statistics thread's first passes
ticks() { awk '{print $14 + $15}' "/proc/$up_pid/stat"; }
t0=$(ticks); w0=$(date +%s%N)
sleep "$seconds"
t1=$(ticks); w1=$(date +%s%N)
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$up_pid/status")
wait "$up_pid" || true
hz=$(getconf CLK_TCK)

python3 - "$home/requests.jsonl" "$before" <<PY
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]
connect = []
for line in lines:
    r = json.loads(line)
    connect.append(r)
    if r["path"].endswith("/list.json"):
        break
total = sum(r.get("handler_us", 0) for r in connect)
cpu = ($t1 - $t0) / $hz
wall = ($w1 - $w0) / 1e9
print(f"connected {wall:.1f} s: CPU {cpu:.2f} s = {100 * cpu / wall:.3f} % of one core")
print(f"peak RSS (VmHWM) of veltrano-cli up: {$hwm / 1024:.1f} MiB")
print(f"start to connected: {($connected_ns - $start_ns) / 1e6:.0f} ms wall")
print(f"  zorvik-sim handler time of its {len(connect)} requests "
      f"({', '.join(r['path'].rsplit('/', 1)[-1] for r in connect)}): {total / 1000:.1f} ms")
print("  (the datapath stand-in's agent reports the tunnel 50 ms after the start)")
heartbeats = sum(1 for l in lines if '"/api/mobile/v2/heartbeat"' in l)
print(f"heartbeats during the run: {heartbeats}")
PY
