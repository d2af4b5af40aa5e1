#!/usr/bin/env bash
# The client's main job against zorvik-sim, in a private settings store and data folder so nothing
# of the user's own is touched: device facts, orchestrator discovery, a password sign-in through the
# login flow and through the engine interface, a connect in the mode the orchestrator assigns (the
# Windows-only helper service and dialer are stand-ins), then sign-out. Needs no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cli=$PWD/build/veltrano-cli
sim=$PWD/build/tools/sim/zorvik-sim
home=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

step() { printf '\n== %s\n' "$*"; }

scenario=tools/sim/scenarios/demo.json
step "Starting zorvik-sim ($scenario)"
coproc SIM { exec "$sim" --scenario "$scenario" --record "$home/requests.jsonl"; }
sim_pid=$SIM_PID
read -r -t 15 ready <&"${SIM[0]}"
echo "$ready"
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null

step "veltrano-cli --version"; $cli --version
step "veltrano-cli device"; $cli device
step "veltrano-cli discover acme"; $cli discover acme
step "veltrano-cli login acme --user alice   (answers from standard input: accept the privacy policy, password)"
printf 'y\nAlice#2024\n' | $cli login acme --user alice
step "What the client stored (secrets shown as ***)"
$cli settings list
step "veltrano-cli validate acme alice with a wrong password   (the engine interface's ValidateUser)"
$cli validate acme alice <<<'wrong-password' || echo "(exit status $?)"
step "veltrano-cli validate acme alice"
$cli validate acme alice <<<'Alice#2024'
step "veltrano-cli connect --scenario $scenario   (datapath mode through the helper-service stand-in)"
$cli connect --scenario "$scenario"
step "veltrano-cli logout"; $cli logout
step "Requests the orchestrator saw"
sed -n 's/.*"method":"\([A-Z]*\)","path":"\([^"]*\)".*/  \1 \2/p' "$home/requests.jsonl"
step "Last lines of the log ($XDG_DATA_HOME/ZORVIK/clientUI.log, UTF-16LE)"
iconv -f UTF-16LE -t UTF-8 "$XDG_DATA_HOME/ZORVIK/clientUI.log" 2>/dev/null | tail -n 8 || true
