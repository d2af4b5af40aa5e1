#!/usr/bin/env bash
# The desktop program against zorvik-sim on this machine's display, in a private settings store
# and data folder: starts zorvik-sim (tools/sim/scenarios/demo.json) and the simulated dispatch
# process, then `veltrano`. Sign in with customer "acme", user "alice", password "Alice#2024";
# the main window follows and connects by itself. Everything stays on loopback.
#   bash scripts/desktop-demo.sh [--scale N] [--lang 1033|2052] [--upgrade]
# --upgrade: the orchestrator offers version 2.0.0 (tools/sim/scenarios/desktop-upgrade.json); the
# sign-in shows the offer, downloads the demo installer with progress, verifies and starts it, and
# the program ends; the script then prints what the installer recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
lang=
scenario=$PWD/tools/sim/scenarios/demo.json
while [ $# -gt 0 ]; do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --lang) lang=$2; shift 2 ;;
    --upgrade) scenario=$PWD/tools/sim/scenarios/desktop-upgrade.json; shift ;;
    *) echo "usage: bash scripts/desktop-demo.sh [--scale N] [--lang 1033|2052] [--upgrade]" >&2; exit 2 ;;
  esac
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "desktop-demo: no display (DISPLAY or WAYLAND_DISPLAY)" >&2; exit 1; }
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || bash scripts/build.sh
cli=$PWD/build/veltrano-cli
gui=$PWD/build/veltrano
sim=$PWD/build/tools/sim/zorvik-sim
dispatch=$PWD/build/tools/sim/zorvik-dispatch
home=$(mktemp -d)
sim_pid=
dispatch_pid=
cleanup() {
  for pid in $sim_pid $dispatch_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export VELTRANO_SIGNIN_GUARD_NAME="$home/guard"
export ZORVIK_INSTALLER_MARKER="$home/installer-ran"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

coproc SIM { exec "$sim" --scenario "$scenario" --record "$home/requests.jsonl"; }
sim_pid=$SIM_PID
read -r -t 15 ready <&"${SIM[0]}"
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
export VELTRANO_DISPATCH_SOCKET="$XDG_RUNTIME_DIR/dispatch.sock"
export VELTRANO_STANDIN_SCENARIO=$scenario
"$dispatch" --socket "$VELTRANO_DISPATCH_SOCKET" --tx-rate 180000 --rx-rate 2400000 >"$home/dispatch.out" &
dispatch_pid=$!
for _ in $(seq 150); do grep -q listening "$home/dispatch.out" && break; sleep 0.1; done
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null

echo "zorvik-sim on 127.0.0.1:$http_port; sign in with customer acme, user alice, password Alice#2024"
[ -z "$lang" ] || export VELTRANO_LANG=$lang
QT_SCALE_FACTOR=$scale "$gui" || true
# The installer runs on its own after the program ended: give it a moment to record its run.
case $scenario in *desktop-upgrade.json) for _ in $(seq 30); do [ -s "$ZORVIK_INSTALLER_MARKER" ] && break; sleep 0.1; done ;; esac
if [ -s "$ZORVIK_INSTALLER_MARKER" ]; then
  echo "The installer ran:"
  sed 's/^/  /' "$ZORVIK_INSTALLER_MARKER"
fi
echo "Requests the orchestrator saw (count, method, path):"
sed -n 's/.*"method":"\([A-Z]*\)","path":"\([^"]*\)".*/\1 \2/p' "$home/requests.jsonl" | sort | uniq -c | sort -rn
