#!/usr/bin/env bash
# The client's main job, against a private settings store and data folder so nothing of the
# user's own is touched: device facts, then a settings round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cli=build/veltrano-cli
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"

echo "== veltrano-cli --version"; $cli --version
echo "== veltrano-cli device"; $cli device
echo "== settings round trip"
$cli settings set CustomerIdStr acme
$cli settings set Username alice
$cli settings set HeartbeatInterval 30
echo "Username (enciphered in the store) reads back as: $($cli settings get Username)"
echo "stored text: $($cli settings get Username --kind str)"
$cli settings list
echo "== log: $XDG_DATA_HOME/ZORVIK/clientUI.log"
