#!/usr/bin/env bash
# Stress run: connect / heartbeat / disconnect cycles (default 200) of the engine interface against
# zorvik-sim under ThreadSanitizer. Fails on a race report, a failed cycle, or a thread or file
# descriptor that outlives its cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANO_TSAN=ON >/dev/null
cmake --build build-tsan -j "$(nproc)" --target veltrano-stress zorvik-sim zorvik-dispatch-sim
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  build-tsan/tests/veltrano-stress "${1:-200}"
