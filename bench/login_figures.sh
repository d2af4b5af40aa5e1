#!/usr/bin/env bash
# Password sign-in in the login window next to the same sign-in without a window (Release build,
# offscreen), against zorvik-sim on loopback. Usage: bash bench/login_figures.sh [RUNS] (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || bash scripts/build.sh >/dev/null
home=$(mktemp -d)
sim_pid=
cleanup() { [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export VELTRANO_SIGNIN_GUARD_NAME="$home/guard" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
coproc SIM { exec build/tools/sim/zorvik-sim --scenario tools/sim/scenarios/demo.json; }
sim_pid=$SIM_PID
read -r -t 15 ready <&"${SIM[0]}"
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
build/veltrano-cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
build/veltrano-cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null
build/veltrano-cli settings set PrivacyVersion newest --kind enc >/dev/null
build/bench/veltrano-login-bench "$runs" acme alice 'Alice#2024' 2>/dev/null
