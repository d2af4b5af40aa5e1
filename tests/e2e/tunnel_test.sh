#!/usr/bin/env bash
# End to end through a real tunnel: veltrano-cli connects in datapath mode through the real
# helper daemon and the real datapath (WireGuard) to zorvik-sim's communication server in the
# tunnel lab (scripts/tunnel-lab.sh). Needs root; exits 77 (skipped) with the reason otherwise.
#   tunnel_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (network namespaces, WireGuard, routes)"; exit 77; }
command -v wireguard-go >/dev/null || { echo "SKIPPED: wireguard-go is not installed (scripts/install-deps.sh)"; exit 77; }
[ -c /dev/net/tun ] || { echo "SKIPPED: no /dev/net/tun"; exit 77; }

source "$source_dir/scripts/tunnel-lab.sh"
work=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  lab_down
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- helper and datapath log"; tail -n 40 "$work/helper.err" || true
  echo "--- client log"; iconv -f UTF-16LE -t UTF-8 "$work/data/ZORVIK/clientUI.log" 2>/dev/null | tail -n 40 || true
  exit 1
}

lab_up "t$$"
lab_client_up "$build" "$source_dir/tools/sim/scenarios/tunnel.json" --lost-after 4 || fail "the lab"
work=$LAB_WORK
in_client() { lab_in "$LAB_CLIENT" "$@"; }
cli() { lab_cli "$@"; }

no_tunnel_left() {
  ! in_client ip link show ZORVIK >/dev/null 2>&1 || fail "ZORVIK is still there ($1)"
  [ -z "$(in_client ip route show proto 90)" ] || fail "routes left ($1): $(in_client ip route show proto 90)"
}
wait_for() {  # wait_for FILE PATTERN SECONDS
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  fail "no '$2' in $1 within $3 s: $(tail -n 5 "$1")"
}
through_tunnel() {  # a ping and a page from the site, their packets through ZORVIK
  in_client ip route get "$LAB_SITE_ADDRESS" | grep -q "dev ZORVIK" ||
    fail "the site is not routed through ZORVIK: $(in_client ip route get "$LAB_SITE_ADDRESS")"
  in_client ping -c 3 -i 0.2 -s 1200 -W 3 "$LAB_SITE_ADDRESS" >/dev/null || fail "no answer to ping through the tunnel ($1)"
  [ "$(in_client curl -s -m 5 "$LAB_SITE_URL")" = "Hello from the site network" ] ||
    fail "no page through the tunnel ($1)"
  echo "ok: ping and page through ZORVIK ($1)"
}

echo "--- a rejected token: 24573 (the registration's first answer is 401)"
cli up --seconds 20 >"$work/rejected.out" 2>&1 || true
grep -q "^connect 24573" "$work/rejected.out" || fail "expected connect 24573: $(cat "$work/rejected.out")"
no_tunnel_left "after the rejected token"
echo "ok: $(head -n 1 "$work/rejected.out")"

echo "--- connect, traffic, the ordered reconnect, a lost tunnel, the kick-off"
ip netns exec "$LAB_CLIENT" "$build/veltrano-cli" up --seconds 150 >"$work/up.out" 2>&1 &
up_pid=$!
pids+=("$up_pid")
wait_for "$work/up.out" "^connect 0" 30
# Registered with the backup server: the first one is down.
grep -q "Registered with 127.0.0.1" "$work/helper.err" || fail "not registered with the backup server"
through_tunnel "first connect"
grep -q "GET / .* 200" "$LAB_DIR/site-http.log" && grep -q "^100\.64\.0\." "$LAB_DIR/site-http.log" ||
  fail "the site did not see the tunnel's address: $(cat "$LAB_DIR/site-http.log")"
# Only root and the socket's owner may talk to the datapath, even when the file's mode would let
# anyone in.
chmod o+x "$LAB_DIR" "$work" "$work/run" && chmod 0666 "$work/run/dispatch.sock"
answer=$(in_client setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.settimeout(3)
try:
    s.sendall(struct.pack("<II", 0x00100200, 8))
    print("answered" if s.recv(64) else "closed")
except (BrokenPipeError, ConnectionResetError):
    print("closed")' "$work/run/dispatch.sock" 2>&1 || true)
chmod o-x "$LAB_DIR" "$work" "$work/run" && chmod 0600 "$work/run/dispatch.sock"
[ "$answer" = closed ] || fail "another user talked to the datapath: $answer"
grep -q "Refused a caller" "$work/helper.err" || fail "the refused caller is not logged"
echo "ok: another user is refused by the datapath"
wait_for "$work/up.out" "received [0-9]\{4,\} B" 10
echo "ok: counters: $(grep -o 'received [0-9]* B' "$work/up.out" | tail -n 1)"

# The orchestrator orders a reconnect at the 5th heartbeat (2 s apart): a new datapath, a new key.
registrations() { grep -c "Registered with 127.0.0.1" "$work/helper.err" || true; }
wait_registrations() {  # wait_registrations MORE_THAN SECONDS WHAT
  for _ in $(seq $(($2 * 10))); do [ "$(registrations)" -gt "$1" ] && return 0; sleep 0.1; done
  fail "$3"
}
wait_registrations 1 20 "no reconnect ordered"
sleep 2
through_tunnel "after the ordered reconnect"

# The server stops answering: the monitor notices the lost tunnel and reconnects.
before=$(registrations)
in_client curl -s -k -X POST "https://127.0.0.1/sim/datapath/drop-peers" >/dev/null
wait_registrations "$before" 30 "no reconnect after the lost tunnel"
grep -q "Tunnel CONNECTED -> LOST" "$work/helper.err" || fail "the lost tunnel went unnoticed"
sleep 2
through_tunnel "after the lost tunnel"

# The kick-off at the 30th heartbeat ends the session: interface and routes gone.
wait_for "$work/up.out" "^session ended" 120
wait "$up_pid" || true
sleep 1
no_tunnel_left "after the kick-off"
echo "ok: $(grep '^session ended' "$work/up.out")"

echo "--- the client killed: the next start cleans up"
# The kick-off signed the user out.
printf "Alice#2024\n" | cli login acme --user alice >/dev/null || fail "sign-in after the kick-off (the policy is accepted already)"
ip netns exec "$LAB_CLIENT" "$build/veltrano-cli" up --seconds 60 >"$work/killed.out" 2>&1 &
up_pid=$!
pids+=("$up_pid")
wait_for "$work/killed.out" "^connect 0" 30
kill -KILL "$up_pid"; wait "$up_pid" 2>/dev/null || true
cli up --seconds 3 >"$work/next.out" 2>&1 || fail "the next start: $(cat "$work/next.out")"
grep -q "^connect 0" "$work/next.out" || fail "the next start did not connect: $(cat "$work/next.out")"
sleep 1
no_tunnel_left "after the next start"
[ -z "$(pgrep -f "^$build/zorvik-dispatch" || true)" ] || fail "a datapath process is left"
echo "ok: the next start connected and left nothing behind"
echo "1 passed, 0 failed"
