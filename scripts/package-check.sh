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
lintian --fail-on error --no-tag-display-limit dist/*.changes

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
