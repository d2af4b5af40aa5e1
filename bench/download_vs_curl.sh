#!/usr/bin/env bash
# Download throughput of CHttpClient::DownloadFile against the curl command-line tool, both
# fetching the same blob from zorvik-sim over loopback. Goal: ratio >= 0.9.
#
# usage: bench/download_vs_curl.sh [BUILD_DIR]
#   BUILD_DIR (default: build-release) must hold an optimised build with the benchmarks:
#     cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANO_BENCH=ON
#     ninja -C build-release zorvik-sim veltrano-bench
#   VELTRANO_BENCH_DOWNLOAD_MB sets the size (default 200); each side downloads it 3 times.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-release}
[[ "$build" = /* ]] || build="$source_dir/$build"
size_mb=${VELTRANO_BENCH_DOWNLOAD_MB:-200}
size=$((size_mb * 1024 * 1024))
runs=3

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

# curl: total bytes over total time of the runs.
curl_seconds=0
for _ in $(seq $runs); do
  t=$(curl -sS --fail -o "$work/curl.bin" -w '%{time_total}' "$url")
  curl_seconds=$(echo "$curl_seconds + $t" | bc -l)
done
curl_bps=$(echo "$size * $runs / $curl_seconds" | bc -l)

# CHttpClient: the benchmark runs the same number of downloads and reports bytes per second.
VELTRANO_BENCH_SIM_URL="$base" VELTRANO_BENCH_DOWNLOAD_MB="$size_mb" \
  "$bench" --benchmark_filter=Download --benchmark_format=json >"$work/bench.json"
client_bps=$(sed -n 's/.*"bytes_per_second": *\([0-9.eE+-]*\).*/\1/p' "$work/bench.json" | head -1)
if [[ -z "$client_bps" ]]; then
  echo "the benchmark reported no throughput:" >&2
  cat "$work/bench.json" >&2
  exit 1
fi
client_bps=$(printf '%.0f' "$client_bps")

ratio=$(echo "$client_bps / $curl_bps" | bc -l)
printf 'download of %d MB x %d over loopback\n' "$size_mb" "$runs"
printf '  curl -o        : %8.1f MB/s\n' "$(echo "$curl_bps / 1048576" | bc -l)"
printf '  CHttpClient    : %8.1f MB/s\n' "$(echo "$client_bps / 1048576" | bc -l)"
printf '  ratio          : %8.2f (goal >= 0.90)\n' "$ratio"
