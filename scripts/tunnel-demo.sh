#!/usr/bin/env bash
# The real tunnel (root): in the tunnel lab of scripts/tunnel-lab.sh, veltrano-cli connects in
# datapath mode through the helper daemon and zorvik-dispatch (WireGuard) to zorvik-sim's
# communication server; a page is fetched from the "site" network through ZORVIK, the rates
# follow, the orchestrator orders a reconnect at the 6th heartbeat, and the user disconnects.
# Called by scripts/demo.sh after its build; nothing leaves this machine's namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "tunnel-demo: needs root" >&2; exit 1; }
build=$PWD/build
source scripts/tunnel-lab.sh
trap lab_down EXIT
step() { printf '\n== %s\n' "$*"; }

step "The tunnel lab: namespaces client, pop (WireGuard server), site (a web page)"
lab_up "d$$"
lab_client_up "$build" "$PWD/tools/sim/scenarios/tunnel-demo.json"
echo "client $LAB_CLIENT -- pop $LAB_POP ($LAB_POP_ADDRESS, WireGuard $LAB_WG) -- site $LAB_SITE ($LAB_SITE_ADDRESS)"

step "veltrano-cli up --seconds 26   (connects through the real helper and datapath; rates every 2 s)"
ip netns exec "$LAB_CLIENT" "$build/veltrano-cli" up --seconds 26 >"$LAB_WORK/up.out" 2>&1 &
up_pid=$!
LAB_PIDS+=("$up_pid")
for _ in $(seq 300); do grep -q "^connect" "$LAB_WORK/up.out" && break; sleep 0.1; done
cat "$LAB_WORK/up.out"
grep -q "^connect 0" "$LAB_WORK/up.out" || { tail -n 20 "$LAB_WORK/helper.err"; exit 1; }

step "ZORVIK and the routes the helper made (proto 90)"
lab_in "$LAB_CLIENT" ip -brief address show ZORVIK
lab_in "$LAB_CLIENT" ip route show proto 90
step "curl $LAB_SITE_URL   (from the client namespace, through the tunnel)"
lab_in "$LAB_CLIENT" curl -s -m 5 "$LAB_SITE_URL"
step "ping -c 3 $LAB_SITE_ADDRESS"
lab_in "$LAB_CLIENT" ping -c 3 -i 0.3 "$LAB_SITE_ADDRESS" | tail -n 2
step "What the site saw (the client's tunnel address)"
grep "^100\.64\." "$LAB_DIR/site-http.log"

step "The session goes on: rates, the ordered reconnect, the user's disconnect"
lab_in "$LAB_CLIENT" ping -q -i 0.05 -s 1200 -w 30 "$LAB_SITE_ADDRESS" >/dev/null 2>&1 &
LAB_PIDS+=($!)
shown=$(wc -l <"$LAB_WORK/up.out")
while kill -0 "$up_pid" 2>/dev/null; do
  sleep 0.5
  tail -n +"$((shown + 1))" "$LAB_WORK/up.out"
  shown=$(wc -l <"$LAB_WORK/up.out")
done
tail -n +"$((shown + 1))" "$LAB_WORK/up.out"
step "The datapath's log (zorvik-helper and zorvik-dispatch)"
grep -E "Registered|Tunnel|Datapath|Interface" "$LAB_WORK/helper.err" | sed 's/^<[0-9]>//'
step "After the disconnect: no ZORVIK, no route of ours"
lab_in "$LAB_CLIENT" ip link show ZORVIK 2>&1 | head -n 1 || true
echo "routes with proto 90: $(lab_in "$LAB_CLIENT" ip route show proto 90 | wc -l)"
