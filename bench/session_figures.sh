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
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || bash scripts/build.sh >/dev/null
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

$cli up --scenario "$scenario" --seconds $((seconds + 10)) >"$home/up.out" &
up_pid=$!
pids+=($up_pid)
until grep -q '^connect ' "$home/up.out"; do sleep 0.005; done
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
print(f"  zorvik-sim handler time of its {len(connect)} requests "
      f"({', '.join(r['path'].rsplit('/', 1)[-1] for r in connect)}): {total / 1000:.1f} ms")
print("  (the datapath stand-in's agent reports the tunnel 50 ms after the start)")
heartbeats = sum(1 for l in lines if '"/api/mobile/v2/heartbeat"' in l)
print(f"heartbeats during the run: {heartbeats}")
PY

# Start to connected against its floor, measured in turns so both see the same machine: a short
# `veltrano-cli up` timed from its start to the "connect" line it prints, and one curl process
# sending the recorded "/connect" request (same headers and body, same trust: the system's
# hashed certificate folder and the simulator's CA file) plus the agent's 50 ms.
https_port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' <<<"$ready")
python3 - "$home/requests.jsonl" "$https_port" "$cli" "$scenario" <<'PY'
import json, statistics, subprocess, sys, time
records, port, cli, scenario = sys.argv[1:5]
connect = [json.loads(l) for l in open(records) if '"/api/mobile/v2/connect"' in l or '/connect"' in l]
r = next(c for c in reversed(connect) if c["path"].endswith("/connect"))
skip = {"host", "content-length", "accept-encoding", "connection"}
url = f"https://127.0.0.1:{port}{r['path']}" + (f"?{r['query']}" if r["query"] else "")
curl = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--capath", "/etc/ssl/certs",
        "--cacert", __import__("os").environ["VELTRANO_EXTRA_CA_FILE"], "--data-binary", "@-"]
for name, value in r["headers"]:
    if name.lower() not in skip:
        curl += ["-H", f"{name}: {value}"]
curl.append(url)
AGENT_MS = 50
floors, starts = [], []
for _ in range(7):
    t0 = time.perf_counter()
    code = subprocess.run(curl, input=r.get("body", "").encode(), capture_output=True).stdout
    floors.append((time.perf_counter() - t0) * 1000 + AGENT_MS)
    assert code == b"200", code
    t0 = time.perf_counter()
    up = subprocess.Popen([cli, "up", "--scenario", scenario, "--seconds", "1"],
                          stdout=subprocess.PIPE, text=True)
    for line in up.stdout:
        if line.startswith("connect "):
            starts.append((time.perf_counter() - t0) * 1000)
            assert line.startswith("connect 0"), line
            break
    up.stdout.close()
    up.wait()
floor, start = statistics.median(floors), statistics.median(starts)
print(f"start to connected, median of {len(starts)}: {start:.0f} ms "
      f"(min {min(starts):.0f}, max {max(starts):.0f})")
print(f"floor, median of {len(floors)}: {floor:.0f} ms (one curl of the same /connect, "
      f"{min(floors) - AGENT_MS:.0f}-{max(floors) - AGENT_MS:.0f} ms, + {AGENT_MS} ms agent delay)")
print(f"ratio start-to-connected / floor: {start / floor:.2f}")
PY
