#!/usr/bin/env bash
# The connected desktop program at rest: signs alice in with veltrano-cli (automatic sign-in
# switched on), starts `veltrano` offscreen against zorvik-sim and the simulated dispatch
# process, waits until the main window has connected by itself, then measures over SECONDS
# (default 60) the CPU time the process used (utime + stime from /proc) and its resident memory.
# Usage: bash bench/main_window_figures.sh [SECONDS]   (BUILD=build-asan to measure another tree)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD:-build}
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || [ "$build" != build ] || bash scripts/build.sh >/dev/null
cli=$PWD/$build/veltrano-cli
gui=$PWD/$build/veltrano
scenario=$PWD/bench/session-scenario.json
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export VELTRANO_SIGNIN_GUARD_NAME="$home/guard" QT_QPA_PLATFORM=offscreen
export VELTRANO_STANDIN_SCENARIO=$scenario VELTRANO_DISPATCH_SOCKET="$home/run/dispatch.sock"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$PWD/$build/tools/sim/zorvik-sim" --scenario "$scenario" >"$home/sim.out" &
pids+=($!)
for _ in $(seq 150); do grep -q http= "$home/sim.out" && break; sleep 0.1; done
ready=$(head -1 "$home/sim.out")
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
"$PWD/$build/tools/sim/zorvik-dispatch" --socket "$VELTRANO_DISPATCH_SOCKET" >"$home/dispatch.out" &
pids+=($!)
for _ in $(seq 150); do grep -q listening "$home/dispatch.out" && break; sleep 0.1; done
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null
printf 'y\nAlice#2024\n' | $cli login acme --user alice >/dev/null
$cli settings set InnerLoginAutoLogin 1 --kind int >/dev/null
$cli settings set InnerLoginRememberPass 1 --kind int >/dev/null

"$gui" >"$home/gui.out" 2>&1 &
gui_pid=$!
pids+=("$gui_pid")
log=$XDG_DATA_HOME/ZORVIK/clientUI.log
connected() { iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | grep -q 'Start:'; }
for _ in $(seq 600); do connected && break; kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
connected || { echo "the main window did not connect; last log lines:" >&2;
  iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | tail -20 >&2; exit 1; }
sleep 5  # the first samples and the first heartbeat

ticks() { awk '{print $14 + $15}' "/proc/$gui_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$gui_pid/status")
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v rss="$rss" 'BEGIN {
  printf "connected main window, %d s at rest: CPU %.3f %% of one core (%.2f s)\n", s, 100 * t / hz / s, t / hz
  printf "RSS: %d KiB (%.1f MiB)\n", rss, rss / 1024 }'
iconv -f UTF-16LE -t UTF-8 "$log" 2>/dev/null | grep -c 'Start:' | awk '{print "connects logged: " $1}'
