#!/usr/bin/env bash
# The client's main job against zorvik-sim, in a private settings store and data folder so nothing
# of the user's own is touched: device facts, orchestrator discovery, a password sign-in, then a
# whole session through the engine interface - connect in the datapath mode the orchestrator
# assigns, traffic rates, heartbeats, an orchestrator-ordered reconnect and finally a kick-off -
# and a second, short session ended by the user (the orchestrator is told of the disconnect). Last,
# an upgrade: a second zorvik-sim offers version 2.0.0, and veltrano-cli upgrade downloads, verifies
# and starts its demo installer (which only records that it ran).
# As root (or with sudo that needs no password) it first shows the real tunnel
# (scripts/tunnel-demo.sh: the helper daemon, zorvik-dispatch on WireGuard, a page from the lab's
# "site" network through ZORVIK). The session walk-through after it uses the helper's stand-in and
# the simulated dispatch process, which need no root. With a display (DISPLAY or WAYLAND_DISPLAY)
# the desktop program follows on it (scripts/desktop-demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/tunnel-demo.sh
elif sudo -n true 2>/dev/null; then
  sudo -n bash scripts/tunnel-demo.sh
else
  echo "Not root (and no sudo without a password): no real tunnel; the datapath below is the simulated one."
fi
cli=$PWD/build/veltrano-cli
sim=$PWD/build/tools/sim/zorvik-sim
dispatch=$PWD/build/tools/sim/zorvik-dispatch
home=$(mktemp -d)
sim_pid=
dispatch_pid=
upgrade_sim_pid=
cleanup() {
  for pid in $sim_pid $dispatch_pid $upgrade_sim_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
# Without root there is no helper daemon: the helper service is its stand-in throughout.
export VELTRANO_STANDIN_SCENARIO=$PWD/tools/sim/scenarios/demo.json
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

step() { printf '\n== %s\n' "$*"; }

scenario=tools/sim/scenarios/demo.json
step "Starting zorvik-sim ($scenario) and the simulated dispatch process"
coproc SIM { exec "$sim" --scenario "$scenario" --record "$home/requests.jsonl"; }
sim_pid=$SIM_PID
read -r -t 15 ready <&"${SIM[0]}"
echo "$ready"
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
export VELTRANO_DISPATCH_SOCKET="$XDG_RUNTIME_DIR/dispatch.sock"
"$dispatch" --socket "$VELTRANO_DISPATCH_SOCKET" --tx-rate 180000 --rx-rate 2400000 >"$home/dispatch.out" &
dispatch_pid=$!
for _ in $(seq 150); do grep -q listening "$home/dispatch.out" && break; sleep 0.1; done
cat "$home/dispatch.out"
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null
# A diagnosis's network check pings these; the demo keeps it on loopback.
for key in DiagnosisPingAddress1 DiagnosisPingAddress2; do $cli settings set $key 127.0.0.1 >/dev/null; done
for key in DiagnosisPingDomain1 DiagnosisPingDomain2; do $cli settings set $key localhost >/dev/null; done

step "veltrano-cli --version"; $cli --version
step "veltrano-cli device"; $cli device
step "veltrano-cli discover acme"; $cli discover acme
step "veltrano-cli login acme --user alice   (answers from standard input: accept the privacy policy, password)"
printf 'y\nAlice#2024\n' | $cli login acme --user alice
step "What the client stored (secrets shown as ***)"
$cli settings list | grep -E '^(CustomerId|Username|AuthUrl|AuthToken|PrivacyVersion)\b' || true
step "veltrano-cli up --scenario $scenario   (a whole session; the orchestrator reorders it at the 5th heartbeat and ends it at the 11th)"
$cli up --scenario "$scenario"
step "veltrano-cli status   (another process: the tunnel lived in 'up')"
$cli status
step "veltrano-cli up --customer acme --user alice --seconds 7   (signs in again, then the user ends the session)"
$cli up --scenario "$scenario" --customer acme --user alice --seconds 7 <<<'Alice#2024'
step "veltrano-cli diagnose   (a diagnostic bundle: collected, zipped, uploaded to the orchestrator)"
$cli diagnose
step "Requests the orchestrator saw (count, method, path)"
sed -n 's/.*"method":"\([A-Z]*\)","path":"\([^"]*\)".*/\1 \2/p' "$home/requests.jsonl" | sort | uniq -c | sort -rn
step "Last lines of the log ($XDG_DATA_HOME/ZORVIK/clientUI.log, UTF-16LE)"
iconv -f UTF-16LE -t UTF-8 "$XDG_DATA_HOME/ZORVIK/clientUI.log" 2>/dev/null | tail -n 12 || true

upgrade_scenario=tools/sim/scenarios/upgrade.json
step "An upgrade: zorvik-sim ($upgrade_scenario) offers version 2.0.0 with its demo installer"
"$sim" --scenario "$upgrade_scenario" >"$home/upgrade-sim.out" 2>&1 &
upgrade_sim_pid=$!
for _ in $(seq 150); do grep -q listening "$home/upgrade-sim.out" && break; sleep 0.1; done
ready=$(head -n 1 "$home/upgrade-sim.out")
echo "$ready"
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")" >/dev/null
$cli discover acme
step "veltrano-cli upgrade --check"; $cli upgrade --check
export ZORVIK_INSTALLER_MARKER="$home/installer-ran"
step "veltrano-cli upgrade --yes   (download with progress, MD5 verification, start of the installer)"
$cli upgrade --yes
for _ in $(seq 50); do [ -s "$ZORVIK_INSTALLER_MARKER" ] && break; sleep 0.1; done
step "What the demo installer recorded ($ZORVIK_INSTALLER_MARKER)"
cat "$ZORVIK_INSTALLER_MARKER"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  step "The desktop program on this display (scripts/desktop-demo.sh); close it to end"
  VELTRANO_SKIP_BUILD=1 bash scripts/desktop-demo.sh
fi
