#!/usr/bin/env bash
# Download throughput of CHttpClient::DownloadFile against the curl command-line tool, both
# fetching the same blob from zorvik-sim over loopback. Goal: ratio >= 0.9.
#
# usage: bench/download_vs_curl.sh [BUILD_DIR]
#   BUILD_DIR (default: build-release) must hold an optimised build with the benchmarks:
#     cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANO_BENCH=ON
#     ninja -C build-release zorvik-sim veltrano-bench
#   VELTRANO_BENCH_DOWNLOAD_MB sets the size (default 200), VELTRANO_BENCH_ROUNDS the number of
#   alternating rounds (default 5, one download per side each).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-release}
[[ "$build" = /* ]] || build="$source_dir/$build"
size_mb=${VELTRANO_BENCH_DOWNLOAD_MB:-200}
size=$((size_mb * 1024 * 1024))
rounds=${VELTRANO_BENCH_ROUNDS:-5}

sim="$build/tools/sim/zorvik-sim"
bench="$build/bench/veltrano-bench"
for program in "$sim" "$bench"; do
  if [[ ! -x "$program" ]]; then
    echo "missing $program (see the usage at the top of this script)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/files"
"$sim" --scenario "$source_dir/tools/sim/scenarios/default.json" --https-port -1 \
  --files-dir "$work/files" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^zorvik-sim listening http=\([0-9]*\).*/\1/p' "$work/sim.out")
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "zorvik-sim did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
base="http://127.0.0.1:$port"
url="$base/files/blob?size=$size"

# Rounds alternate between the two so that load from elsewhere hits both alike; the median
# of each side counts.
curl_rates=()
client_rates=()
for _ in $(seq "$rounds"); do
  t=$(curl -sS --fail -o "$work/curl.bin" -w '%{time_total}' "$url")
  curl_rates+=("$(echo "$size / $t" | bc -l)")
  VELTRANO_BENCH_SIM_URL="$base" VELTRANO_BENCH_DOWNLOAD_MB="$size_mb" \
    "$bench" --benchmark_filter=Download --benchmark_format=json >"$work/bench.json"
  rate=$(sed -n 's/.*"bytes_per_second": *\([0-9.eE+-]*\).*/\1/p' "$work/bench.json" | head -1)
  if [[ -z "$rate" ]]; then
    echo "the benchmark reported no throughput:" >&2
    cat "$work/bench.json" >&2
    exit 1
  fi
  client_rates+=("$(printf '%.0f' "$rate")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
curl_bps=$(median "${curl_rates[@]}")
client_bps=$(median "${client_rates[@]}")

ratio=$(echo "$client_bps / $curl_bps" | bc -l)
printf 'download of %d MB over loopback, median of %d alternating rounds\n' "$size_mb" "$rounds"
printf '  curl -o        : %8.1f MB/s\n' "$(echo "$curl_bps / 1048576" | bc -l)"
printf '  CHttpClient    : %8.1f MB/s\n' "$(echo "$client_bps / 1048576" | bc -l)"
printf '  ratio          : %8.2f (goal >= 0.90)\n' "$ratio"
