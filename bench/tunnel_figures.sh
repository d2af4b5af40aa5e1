#!/usr/bin/env bash
# The real tunnel's figures, as ratios against floors measured in the same run, in the tunnel lab
# (scripts/tunnel-lab.sh; needs root):
#  - start to the first packet through the tunnel: our datapath (from the moment zorvik-dispatch
#    starts) against the same WireGuard engine brought up by hand with ip and wg (from the moment
#    wireguard-go starts); also from "veltrano-cli up" to the first packet;
#  - TCP throughput (iperf3, 5 s) through ZORVIK against the hand-made tunnel, and against the raw
#    path between the namespaces;
#  - the client's CPU and peak RSS while connected with traffic (and the datapath's).
# usage: bash bench/tunnel_figures.sh [BUILD_DIR]   (default: build, made by scripts/build.sh;
#        VELTRANO_SKIP_BUILD=1 uses the tree as it is)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$source_dir/$build"
[ "$(id -u)" -eq 0 ] || { echo "tunnel figures need root (network namespaces, WireGuard)"; exit 2; }
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || [ "$build" != "$source_dir/build" ] || bash "$source_dir/scripts/build.sh" >/dev/null
for program in veltrano-cli zorvik-helper zorvik-dispatch tools/sim/zorvik-sim; do
  [[ -x "$build/$program" ]] || { echo "missing $build/$program" >&2; exit 2; }
done
source "$source_dir/scripts/tunnel-lab.sh"
trap lab_down EXIT
lab_up "b$$"

now_ms() { date +%s%3N; }
# Milliseconds from $1 (ms) until a ping through the tunnel is answered (the site answers only
# packets from the tunnel's network: it has no route back to the client's own address).
first_packet_after() {
  lab_in "$LAB_CLIENT" ping -n -q -c 1 -i 0.005 -w 20 "$LAB_SITE_ADDRESS" >/dev/null
  echo $(($(now_ms) - $1))
}
iperf_mbps() {  # TCP throughput from the client to the site, Mbit/s
  lab_in "$LAB_CLIENT" iperf3 -c "$LAB_SITE_ADDRESS" -t 5 -J |
    python3 -c 'import json,sys; print(round(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]/1e6,1))'
}
ip netns exec "$LAB_SITE" iperf3 -s -B "$LAB_SITE_ADDRESS" >/dev/null 2>&1 &
LAB_PIDS+=($!)
sleep 0.3

# --- The raw path: the site answers the client's own address for this one measurement.
lab_in "$LAB_SITE" ip route add 192.0.2.0/24 via 198.51.100.1
raw=$(iperf_mbps)
lab_in "$LAB_SITE" ip route del 192.0.2.0/24 via 198.51.100.1

# --- The floor: the same engine by hand (ip, wg), with pop's device given its peer by hand.
hand_private=$(wg genkey)
hand_public=$(wg pubkey <<<"$hand_private")
pop_private=$(wg genkey)
pop_public=$(wg pubkey <<<"$pop_private")
lab_in "$LAB_POP" wg set "$LAB_WG" private-key <(echo "$pop_private") listen-port 51820 \
  peer "$hand_public" allowed-ips 100.64.0.250/32
start=$(now_ms)
ip netns exec "$LAB_CLIENT" env WG_PROCESS_FOREGROUND=1 wireguard-go -f ZHAND >/dev/null 2>&1 &
hand_pid=$!
for _ in $(seq 1000); do [ -S /var/run/wireguard/ZHAND.sock ] && break; sleep 0.002; done
lab_in "$LAB_CLIENT" wg set ZHAND private-key <(echo "$hand_private") \
  peer "$pop_public" endpoint "$LAB_POP_ADDRESS:51820" allowed-ips 0.0.0.0/0 persistent-keepalive 1
lab_in "$LAB_CLIENT" ip addr add 100.64.0.250/32 dev ZHAND
lab_in "$LAB_CLIENT" ip link set ZHAND up
lab_in "$LAB_CLIENT" ip route add "$LAB_SITE_ADDRESS/32" dev ZHAND
floor_ms=$(first_packet_after "$start")
hand=$(iperf_mbps)
kill "$hand_pid"; wait "$hand_pid" 2>/dev/null || true

# --- Ours: veltrano-cli up through the helper and zorvik-dispatch.
lab_client_up "$build" "$source_dir/tools/sim/scenarios/tunnel-figures.json"
cli_start=$(now_ms)
ip netns exec "$LAB_CLIENT" "$build/veltrano-cli" up --seconds 60 >"$LAB_WORK/up.out" 2>&1 &
cli_pid=$!
LAB_PIDS+=("$cli_pid")
dispatch_start=
for _ in $(seq 5000); do
  pgrep -f "^$build/zorvik-dispatch" >/dev/null && { dispatch_start=$(now_ms); break; }
  sleep 0.001
done
[ -n "$dispatch_start" ] || { echo "zorvik-dispatch never started"; tail "$LAB_WORK/helper.err"; exit 1; }
ours_ms=$(first_packet_after "$dispatch_start")
cli_ms=$(($(now_ms) - cli_start))

dispatch_pid=$(pgrep -f "^$build/zorvik-dispatch")
engine_pid=$(pgrep -f "wireguard-go -f ZORVIK")
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before_cli=$(ticks "$cli_pid") before_dispatch=$(ticks "$dispatch_pid") before_engine=$(ticks "$engine_pid")
t0=$(now_ms)
ours=$(iperf_mbps)
elapsed=$(($(now_ms) - t0))
hz=$(getconf CLK_TCK)
cpu() { python3 -c "print(round(100*($2-$1)/$hz/($elapsed/1000),1))"; }
cli_cpu=$(cpu "$before_cli" "$(ticks "$cli_pid")")
dispatch_cpu=$(cpu "$before_dispatch" "$(ticks "$dispatch_pid")")
engine_cpu=$(cpu "$before_engine" "$(ticks "$engine_pid")")
cli_rss=$(awk '/VmHWM/ {print $2}' "/proc/$cli_pid/status")
dispatch_rss=$(awk '/VmHWM/ {print $2}' "/proc/$dispatch_pid/status")
kill -INT "$cli_pid"; wait "$cli_pid" 2>/dev/null || true

ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
echo "start to the first packet, WireGuard by hand (ip, wg): ${floor_ms} ms"
echo "start to the first packet, zorvik-dispatch start: ${ours_ms} ms"
echo "start to the first packet, from 'veltrano-cli up' (sign-in check, connect, filter, helper): ${cli_ms} ms"
echo "ratio start-to-first-packet / floor: $(ratio "$ours_ms" "$floor_ms")"
echo "TCP throughput, raw path between the namespaces: ${raw} Mbit/s"
echo "TCP throughput, WireGuard by hand: ${hand} Mbit/s"
echo "TCP throughput, through ZORVIK: ${ours} Mbit/s"
echo "ratio throughput / engine: $(ratio "$ours" "$hand")"
echo "ratio throughput / raw path: $(ratio "$ours" "$raw")"
echo "while connected with traffic: veltrano-cli ${cli_cpu}% of a core, peak RSS $((cli_rss / 1024)) MiB;" \
  "zorvik-dispatch ${dispatch_cpu}%, peak RSS $((dispatch_rss / 1024)) MiB; wireguard-go ${engine_cpu}%"
