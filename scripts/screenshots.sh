#!/usr/bin/env bash
# Runs the real desktop program under Xvfb against zorvik-sim and saves what the screen shows as
# PNG files (the login window, and the main window connected after an automatic sign-in), in
# English and in Chinese, at scale 1 and 2. Usage:
#   bash scripts/screenshots.sh [OUT_DIR]     (default: screenshots/)
# Needs no display of its own (it starts Xvfb). Signs in with veltrano-cli first, so the window
# that follows a sign-in can be shown too. As root, last, the main window connected through the
# real tunnel (scripts/tunnel-lab.sh) with the rates of traffic to the lab's site.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshots}")
mkdir -p "$out"
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || bash scripts/build.sh >/dev/null
cli=$PWD/build/veltrano-cli
gui=$PWD/build/veltrano
sim=$PWD/build/tools/sim/zorvik-sim
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export VELTRANO_SIGNIN_GUARD_NAME="$home/guard"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

coproc SIM { exec "$sim" --scenario tools/sim/scenarios/demo.json; }
pids+=("$SIM_PID")
read -r -t 15 ready <&"${SIM[0]}"
http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")
$cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$http_port" >/dev/null
$cli settings set DiscoveryBackupUrl "http://127.0.0.1:$http_port" >/dev/null

Xvfb :93 -screen 0 1600x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:93
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || sleep 1

# shot NAME SCALE LANG [ARGS...]: starts the program, waits for its window (SHOT_WAIT seconds,
# default 1.5), saves the screen.
shot() {
  local name=$1 scale=$2 lang=$3
  shift 3
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale VELTRANO_LANG=$lang ${SHOT_PREFIX:-} "$gui" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "${SHOT_WAIT:-1.5}"
  import -window root -crop "$(xwininfo -root -tree | awk '/"Zorvik"/ {print $0; exit}' |
    sed -n 's/.* \([0-9]*x[0-9]*\)+\([0-9]*\)+\([0-9]*\).*/\1+\2+\3/p')" "$out/$name.png" 2>/dev/null ||
    import -window root "$out/$name.png"
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  echo "$out/$name.png"
}

for scale in 1 2; do
  for lang in 1033 2052; do
    shot "login-signed-out-s$scale-$lang" "$scale" "$lang"
    shot "login-after-kickoff-s$scale-$lang" "$scale" "$lang" -logout -kickoff
  done
done
printf 'y\nAlice#2024\n' | $cli login acme --user alice >/dev/null
# The session is remembered, so the main window's shots below can sign in automatically.
$cli settings set InnerLoginRememberPass 1 --kind int >/dev/null
for scale in 1 2; do
  for lang in 1033 2052; do
    shot "login-signed-in-s$scale-$lang" "$scale" "$lang"
  done
done

# The main window: automatic sign-in with the stored session, then it connects by itself through
# the simulated dispatch process (the first sample gives rates two seconds later).
export VELTRANO_DISPATCH_SOCKET="$XDG_RUNTIME_DIR/dispatch.sock" VELTRANO_STANDIN_SCENARIO=$PWD/tools/sim/scenarios/demo.json
"$PWD/build/tools/sim/zorvik-dispatch" --socket "$VELTRANO_DISPATCH_SOCKET" --tx-rate 180000 --rx-rate 2400000 >"$home/dispatch.out" &
pids+=($!)
for _ in $(seq 150); do grep -q listening "$home/dispatch.out" && break; sleep 0.1; done
$cli settings set InnerLoginAutoLogin 1 --kind int >/dev/null
for scale in 1 2; do
  for lang in 1033 2052; do
    SHOT_WAIT=9 shot "main-connected-s$scale-$lang" "$scale" "$lang"
  done
done

# The real tunnel (root): the main window in the lab's client namespace, connected through the
# helper daemon and zorvik-dispatch, with pings to the site network as its traffic.
if [ "$(id -u)" -eq 0 ] && command -v wireguard-go >/dev/null; then
  unset VELTRANO_DISPATCH_SOCKET VELTRANO_STANDIN_SCENARIO
  source scripts/tunnel-lab.sh
  trap 'lab_down; cleanup' EXIT
  lab_up "s$$"
  lab_client_up "$PWD/build" "$PWD/tools/sim/scenarios/tunnel-figures.json"
  lab_cli settings set InnerLoginRememberPass 1 --kind int >/dev/null
  lab_cli settings set InnerLoginAutoLogin 1 --kind int >/dev/null
  ip netns exec "$LAB_CLIENT" ping -q -i 0.01 -s 1200 -w 40 "$LAB_SITE_ADDRESS" >/dev/null 2>&1 &
  pids+=($!)
  for lang in 1033 2052; do
    SHOT_PREFIX="ip netns exec $LAB_CLIENT" SHOT_WAIT=10 shot "main-tunnel-s1-$lang" 1 "$lang"
  done
else
  echo "screenshots: not root: no shot of the real tunnel"
fi
