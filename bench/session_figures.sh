#!/usr/bin/env bash
# Figures of a connected session (Release build): CPU used by `veltrano-cli up` over 60 seconds
# in datapath mode (heartbeats every 10 s as the orchestrator sets by default, counters every
# 2 s from zorvik-dispatch), its peak RSS, and the wall time from the program's start to
# "connected" as a ratio to the floor measured in the same run: one curl process sending the same
# "/connect" request (same headers and body, same trust: the system's hashed certificate folder
# and the simulator's CA file) plus the datapath stand-in's 50 ms agent delay.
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

# The floor: the same "/connect" request from one curl process, while the session is still up.
https_port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' <<<"$ready")
python3 - "$home/requests.jsonl" "$before" "$home" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]
r = next(json.loads(l) for l in lines if json.loads(l)["path"].endswith("/connect"))
skip = {"host", "content-length", "accept-encoding", "connection"}
with open(sys.argv[3] + "/connect.headers", "w") as f:
    for name, value in r["headers"]:
        if name.lower() not in skip:
            f.write(f"{name}: {value}\n")
open(sys.argv[3] + "/connect.body", "w").write(r.get("body", ""))
open(sys.argv[3] + "/connect.path", "w").write(r["path"] + ("?" + r["query"] if r["query"] else ""))
PY
floor_ms=()
for _ in 1 2 3; do
  c0=$(date +%s%N)
  code=$(curl -s -o /dev/null -w '%{http_code}' --capath /etc/ssl/certs --cacert "$VELTRANO_EXTRA_CA_FILE" \
    -H @"$home/connect.headers" --data-binary @"$home/connect.body" \
    "https://127.0.0.1:$https_port$(cat "$home/connect.path")")
  c1=$(date +%s%N)
  floor_ms+=($(((c1 - c0) / 1000000 + 50)))
done
floor=$(printf '%s\n' "${floor_ms[@]}" | sort -n | head -1)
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
connected_ms = ($connected_ns - $start_ns) / 1e6
print(f"start to connected: {connected_ms:.0f} ms wall; floor {$floor} ms "
      f"(curl of the same /connect, best of 3, answered $code, + 50 ms agent delay); "
      f"ratio {connected_ms / $floor:.2f}")
print(f"  zorvik-sim handler time of its {len(connect)} requests "
      f"({', '.join(r['path'].rsplit('/', 1)[-1] for r in connect)}): {total / 1000:.1f} ms")
print("  (the datapath stand-in's agent reports the tunnel 50 ms after the start)")
heartbeats = sum(1 for l in lines if '"/api/mobile/v2/heartbeat"' in l)
print(f"heartbeats during the run: {heartbeats}")
PY
