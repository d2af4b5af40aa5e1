#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are skipped, and apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl curl procps
  libcurl4-openssl-dev libssl-dev libsqlite3-dev libzip-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev
  libsystemd-dev dbus-daemon libre2-dev
  libsecret-1-dev gnome-keyring  # the settings key in the Secret Service (a keyring for its test)
  iproute2 util-linux
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  fonts-wqy-microhei fonts-liberation2 xvfb xauth x11-utils imagemagick
  at-spi2-core libatspi2.0-dev  # the accessibility bus and the test that reads the windows over it
  clang libclang-rt-14-dev  # the sanitizer builds and the fuzz targets (libFuzzer)
  mold ccache               # fast links; objects kept between builds and checkouts
  debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream systemd  # the Debian package and its checks
  wireguard-go wireguard-tools iperf3 python3 iputils-ping  # the datapath's tunnel engine; its end-to-end test and figures
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
