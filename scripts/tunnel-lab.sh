# The tunnel lab: three network namespaces of this machine, sourced by the end-to-end test, the
# tunnel figures and the demo. Needs root. Nothing here reaches outside the namespaces it makes.
#
#   client  ──veth──  pop  ──veth──  site
#   192.0.2.1/24      192.0.2.2/24 (WireGuard server "zp<id>", UDP 51820, tunnel 100.64.0.1/24)
#                     198.51.100.1/24     198.51.100.10/24 (a web page on :8080, iperf3 on :5201)
#
# The client namespace has the session's default route through pop (the "internet" the tunnel's
# packets travel), and runs the orchestrator simulator on its own loopback. The simulator plays
# the communication server: it configures pop's WireGuard device through its configuration
# socket (a file, so reachable from any namespace).
#
# lab_up ID      makes lab-<ID>-{client,pop,site}; sets LAB_CLIENT, LAB_POP, LAB_SITE, LAB_WG,
#                LAB_WG_SOCKET, LAB_SITE_ADDRESS, LAB_SITE_URL
# lab_client_up BUILD SCENARIO [DISPATCH_ARG]...
#                in the client namespace: zorvik-sim with the scenario (HTTPS on 443: the
#                orchestrator names communication servers by address alone) playing the
#                communication server for pop's WireGuard, and the helper daemon with the real
#                datapath; then the client's own folders, discovery and the sign-in of alice at
#                acme. Sets LAB_WORK (logs: sim.err, helper.err; the client's data/ZORVIK).
# lab_cli ARG... veltrano-cli in the client namespace (background runs: use
#                ip netns exec "$LAB_CLIENT" "$LAB_BUILD/veltrano-cli" ... &)
# lab_down       ends what lab_up started and removes the namespaces (safe to call twice)

LAB_SITE_ADDRESS=198.51.100.10
LAB_POP_ADDRESS=192.0.2.2
LAB_TUNNEL_NETWORK=100.64.0.0/24
LAB_PIDS=()

# Background processes are started with "ip netns exec" itself (it becomes the program), never
# through this function, so that their pid is the program's.
lab_in() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

lab_up() {
  local id=$1
  LAB_CLIENT=lab-$id-client LAB_POP=lab-$id-pop LAB_SITE=lab-$id-site
  LAB_WG=zp$id
  LAB_WG_SOCKET=/var/run/wireguard/$LAB_WG.sock
  LAB_SITE_URL=http://$LAB_SITE_ADDRESS:8080/
  LAB_DIR=$(mktemp -d /tmp/tunnel-lab.XXXXXX)
  for ns in "$LAB_CLIENT" "$LAB_POP" "$LAB_SITE"; do
    ip netns add "$ns"
    lab_in "$ns" ip link set lo up
  done
  ip link add cl0 netns "$LAB_CLIENT" type veth peer name up0 netns "$LAB_POP"
  ip link add st0 netns "$LAB_POP" type veth peer name lan0 netns "$LAB_SITE"
  lab_in "$LAB_CLIENT" ip addr add 192.0.2.1/24 dev cl0
  lab_in "$LAB_CLIENT" ip link set cl0 up
  lab_in "$LAB_CLIENT" ip route add default via "$LAB_POP_ADDRESS"
  lab_in "$LAB_POP" ip addr add "$LAB_POP_ADDRESS/24" dev up0
  lab_in "$LAB_POP" ip link set up0 up
  lab_in "$LAB_POP" ip addr add 198.51.100.1/24 dev st0
  lab_in "$LAB_POP" ip link set st0 up
  lab_in "$LAB_POP" sysctl -q -w net.ipv4.ip_forward=1
  lab_in "$LAB_SITE" ip addr add "$LAB_SITE_ADDRESS/24" dev lan0
  lab_in "$LAB_SITE" ip link set lan0 up
  lab_in "$LAB_SITE" ip route add "$LAB_TUNNEL_NETWORK" via 198.51.100.1

  # pop's WireGuard server, in the foreground so it stays our child.
  ip netns exec "$LAB_POP" env WG_PROCESS_FOREGROUND=1 LOG_LEVEL=error wireguard-go -f "$LAB_WG" \
    >"$LAB_DIR/pop-wg.log" 2>&1 &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$LAB_WG_SOCKET" ] && break; sleep 0.05; done
  [ -S "$LAB_WG_SOCKET" ] || { echo "lab: pop's WireGuard did not start"; cat "$LAB_DIR/pop-wg.log"; return 1; }
  lab_in "$LAB_POP" ip addr add 100.64.0.1/24 dev "$LAB_WG"
  lab_in "$LAB_POP" ip link set "$LAB_WG" up

  # The site's web page and iperf3 server.
  mkdir -p "$LAB_DIR/site"
  echo "Hello from the site network" >"$LAB_DIR/site/index.html"
  ip netns exec "$LAB_SITE" python3 -m http.server 8080 --bind "$LAB_SITE_ADDRESS" --directory "$LAB_DIR/site" \
    >"$LAB_DIR/site-http.log" 2>&1 &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do lab_in "$LAB_SITE" curl -s -o /dev/null "$LAB_SITE_URL" && break; sleep 0.05; done
}

lab_client_up() {
  LAB_BUILD=$1
  local scenario=$2
  shift 2
  local dispatch_args=() arg
  for arg in "$@"; do dispatch_args+=(--dispatch-arg "$arg"); done
  LAB_WORK=$LAB_DIR/work
  mkdir -p "$LAB_WORK" && mkdir -m 0700 "$LAB_WORK/run"
  coproc LAB_SIM { exec ip netns exec "$LAB_CLIENT" "$LAB_BUILD/tools/sim/zorvik-sim" \
    --scenario "$scenario" --https-port 443 --wg-uapi "$LAB_WG_SOCKET" \
    --wg-endpoint "$LAB_POP_ADDRESS:51820" --wg-network "$LAB_TUNNEL_NETWORK" --wg-keepalive 1 \
    2>"$LAB_WORK/sim.err"; }
  LAB_PIDS+=("$LAB_SIM_PID")
  local ready
  read -r -t 20 ready <&"${LAB_SIM[0]}" || { echo "lab: zorvik-sim did not start"; cat "$LAB_WORK/sim.err"; return 1; }
  local http_port
  http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
  export VELTRANO_EXTRA_CA_FILE
  VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")

  ip netns exec "$LAB_CLIENT" "$LAB_BUILD/zorvik-helper" --socket "$LAB_WORK/run/helper.sock" \
    --state-dir "$LAB_WORK/state" --log-dir "$LAB_WORK/log" --dispatch "$LAB_BUILD/zorvik-dispatch" \
    --dispatch-socket "$LAB_WORK/run/dispatch.sock" "${dispatch_args[@]}" 2>"$LAB_WORK/helper.err" &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$LAB_WORK/run/helper.sock" ] && break; sleep 0.05; done

  # The client as a user runs it: its own folders, the real helper (no stand-in scenario).
  unset VELTRANO_STANDIN_SCENARIO VELTRANO_DISPATCH_SOCKET
  export HOME=$LAB_WORK/home XDG_DATA_HOME=$LAB_WORK/data XDG_CONFIG_HOME=$LAB_WORK/config
  export XDG_RUNTIME_DIR=$LAB_WORK/xdg VELTRANO_HELPER_SOCKET=$LAB_WORK/run/helper.sock
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
  lab_cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
  lab_cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null
  lab_cli discover acme >/dev/null
  printf "y\nAlice#2024\n" | lab_cli login acme --user alice >/dev/null
}

lab_cli() { ip netns exec "$LAB_CLIENT" "$LAB_BUILD/veltrano-cli" "$@"; }

lab_down() {
  local pid
  for pid in "${LAB_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LAB_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LAB_PIDS=()
  for ns in "${LAB_CLIENT:-}" "${LAB_POP:-}" "${LAB_SITE:-}"; do
    [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
  done
  [ -n "${LAB_WG_SOCKET:-}" ] && rm -f "$LAB_WG_SOCKET"
  [ -n "${LAB_DIR:-}" ] && rm -rf "$LAB_DIR"
  LAB_CLIENT= LAB_POP= LAB_SITE= LAB_DIR=
}
