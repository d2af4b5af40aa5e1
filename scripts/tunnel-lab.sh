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
# lab_down       ends what lab_up started and removes the namespaces (safe to call twice)

LAB_SITE_ADDRESS=198.51.100.10
LAB_POP_ADDRESS=192.0.2.2
LAB_TUNNEL_NETWORK=100.64.0.0/24
LAB_PIDS=()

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
  lab_in "$LAB_POP" env WG_PROCESS_FOREGROUND=1 LOG_LEVEL=error wireguard-go -f "$LAB_WG" \
    >"$LAB_DIR/pop-wg.log" 2>&1 &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do [ -S "$LAB_WG_SOCKET" ] && break; sleep 0.05; done
  [ -S "$LAB_WG_SOCKET" ] || { echo "lab: pop's WireGuard did not start"; cat "$LAB_DIR/pop-wg.log"; return 1; }
  lab_in "$LAB_POP" ip addr add 100.64.0.1/24 dev "$LAB_WG"
  lab_in "$LAB_POP" ip link set "$LAB_WG" up

  # The site's web page and iperf3 server.
  mkdir -p "$LAB_DIR/site"
  echo "Hello from the site network" >"$LAB_DIR/site/index.html"
  lab_in "$LAB_SITE" python3 -m http.server 8080 --bind "$LAB_SITE_ADDRESS" --directory "$LAB_DIR/site" \
    >"$LAB_DIR/site-http.log" 2>&1 &
  LAB_PIDS+=($!)
  for _ in $(seq 100); do lab_in "$LAB_SITE" curl -s -o /dev/null "$LAB_SITE_URL" && break; sleep 0.05; done
}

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
