#!/usr/bin/env bash
# Checks the packages in dist/ (scripts/package.sh makes them): lintian, the desktop entry, the
# AppStream file and the systemd units; then installs them on this machine, runs a smoke test from the
# installed paths only, purges them and checks that nothing of ours is left. Needs root (or sudo).
# The simulator for the connect comes from a test tree (VELTRANO_SIM_BINARY, default build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
sim=$(realpath "${VELTRANO_SIM_BINARY:-build-asan/tools/sim/zorvik-sim}")
debs=(dist/veltrano_*.deb dist/veltrano-data_*.deb dist/libveltrano1_*.deb dist/libveltrano-dev_*.deb)
packages=(veltrano veltrano-data libveltrano1 libveltrano-dev)

echo "--- lintian"
lintian --fail-on error --tag-display-limit 0 dist/*.changes

work=$(mktemp -d)
cleanup() {
  [ -n "${helper_pid:-}" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- install"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]/#/./}" >/dev/null

echo "--- desktop entry, AppStream, units"
desktop-file-validate /usr/share/applications/com.zorvik.Veltrano.desktop
appstreamcli validate --no-net /usr/share/metainfo/com.zorvik.Veltrano.metainfo.xml
units=(/lib/systemd/system/zorvik-helper.socket /lib/systemd/system/zorvik-helper.service)
for unit in "${units[@]}"; do [ -f "$unit" ] || { echo "missing unit $unit"; exit 1; }; done
systemd-analyze verify "${units[@]}"
getent group zorvik >/dev/null || { echo "group zorvik was not made"; exit 1; }

echo "--- smoke test from the installed paths"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
/usr/bin/veltrano-cli --version
/usr/bin/veltrano-cli device >/dev/null
QT_QPA_PLATFORM=offscreen /usr/bin/veltrano --gallery "$work/gallery" >/dev/null 2>&1
pictures=$(find "$work/gallery" -name '*.png' | wc -l)
[ "$pictures" -gt 20 ] || { echo "the gallery rendered only $pictures pictures"; exit 1; }
echo "gallery: $pictures pictures"

/usr/libexec/zorvik/zorvik-dispatch --version

echo "--- the installed helper answers, and a connect through it against zorvik-sim"
# In a network namespace of its own, so the session's routes never touch this machine's tables. The
# datapath process is the simulated one of the test tree (the installed one needs a communication
# server with a WireGuard peer: the end-to-end test, tests/e2e/tunnel_test.sh, runs it); the
# installed one is only asked for its version here.
unshare -n env WORK="$work" SIM="$sim" DISPATCH="$(dirname "$sim")/zorvik-dispatch" \
  SCENARIO="$PWD/tools/sim/scenarios/demo.json" bash -euo pipefail -c '
  ip link set lo up
  # A way out of the namespace that goes nowhere (a veth pair inside it): the host routes of a session need a
  # default gateway to go through.
  ip link add wan0 type veth peer name wan1 && ip addr add 192.0.2.2/24 dev wan0 && ip link set wan0 up && ip link set wan1 up
  ip route add default via 192.0.2.1 dev wan0
  h=$WORK/helper && mkdir -p "$h"
  systemd-socket-activate -l "$h/helper.sock" /usr/libexec/zorvik/zorvik-helper --state-dir "$h/state" \
    --log-dir "$h/log" --dispatch "$DISPATCH" --dispatch-socket "$h/dispatch.sock" --make-adapter 2>"$h/helper.err" &
  helper_pid=$!
  coproc SIMPROC { exec "$SIM" --scenario "$SCENARIO"; }
  sim_pid=$SIMPROC_PID
  trap "kill $helper_pid $sim_pid 2>/dev/null; wait" EXIT
  for _ in $(seq 50); do [ -S "$h/helper.sock" ] && break; sleep 0.1; done
  answer=$(/usr/libexec/zorvik/zorvik-helper --socket "$h/helper.sock" --call GetInterfaceIndex 1 lo)
  echo "helper: GetInterfaceIndex 1 lo -> $(echo $answer)"
  [ "$(sed -n 2p <<<"$answer")" = 1 ] || { cat "$h/helper.err"; exit 1; }

  read -r -t 15 ready <&"${SIMPROC[0]}"
  export VELTRANO_EXTRA_CA_FILE=$(sed -n "s/.*ca=\(.*\)$/\1/p" <<<"$ready")
  export VELTRANO_HELPER_SOCKET=$h/helper.sock VELTRANO_DISPATCH_SOCKET=$h/dispatch.sock
  port=$(sed -n "s/.*http=\([0-9]*\).*/\1/p" <<<"$ready")
  cli=/usr/bin/veltrano-cli
  $cli settings set DiscoveryPrimaryUrl "http://127.0.0.1:$port" >/dev/null
  $cli settings set DiscoveryBackupUrl "http://127.0.0.1:$port" >/dev/null
  $cli discover acme >/dev/null
  printf "y\nAlice#2024\n" | $cli login acme --user alice >/dev/null
  $cli up --seconds 3 >"$h/up.out" 2>&1 || true
  cat "$h/up.out"
  if ! grep -q "^connect 0" "$h/up.out"; then
    echo "no connect; the helper said:"; tail -n 20 "$h/helper.err"
    echo "the client said:"; iconv -f UTF-16LE -t UTF-8 "$XDG_DATA_HOME/ZORVIK/clientUI.log" | tail -n 25
    exit 1
  fi
'

echo "--- purge"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null
left=()
for path in /usr/bin/veltrano /usr/bin/veltrano-cli /usr/libexec/zorvik /usr/share/veltrano \
            /usr/share/applications/com.zorvik.Veltrano.desktop /usr/share/metainfo/com.zorvik.Veltrano.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/com.zorvik.Veltrano.svg /usr/include/veltrano \
            /lib/systemd/system/zorvik-helper.socket /lib/systemd/system/zorvik-helper.service \
            /usr/lib/sysusers.d/veltrano.conf /usr/lib/tmpfiles.d/veltrano.conf /var/lib/zorvik /var/log/zorvik \
            /run/zorvik /usr/share/doc/veltrano /usr/share/man/man1/veltrano.1.gz; do
  [ -e "$path" ] && left+=("$path")
done
ls /usr/lib/*/libveltrano* >/dev/null 2>&1 && left+=(/usr/lib/*/libveltrano*)
if [ ${#left[@]} -gt 0 ]; then echo "left after purge: ${left[*]}"; exit 1; fi
echo "package check passed: lintian clean of errors, installed, smoke-tested, purged without a trace"
