#!/usr/bin/env bash
# Installs what is needed and makes the plain (optimised) build used by the demo and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/toolchain.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANO_TESTS=OFF -DVELTRANO_BENCH=ON \
  "${VELTRANO_TOOLCHAIN[@]}" >/dev/null
cmake --build build -j "$(nproc)"
