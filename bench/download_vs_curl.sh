#!/usr/bin/env bash
# Download throughput of the client against the curl command-line tool, all fetching the same
# file from zorvik-sim over loopback: the demo installer of an upgrade offer, padded to the size
# asked for. Three figures: curl -o, CHttpClient::DownloadFile alone, and the installer download
# as the progress dialog and veltrano-cli upgrade run it (InstallerDownload: temporary name, MD5
# verification, rename). Goal: ratio >= 0.9. When the build has the desktop program, also the
# same download followed by the progress window on its 500 ms timer (veltrano-download-bench):
# until the window shows the end, and until it closes.
#
# usage: bench/download_vs_curl.sh [BUILD_DIR]
#   BUILD_DIR (default: build-release) must hold an optimised build with the benchmarks:
#     cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANO_BENCH=ON
#     ninja -C build-release zorvik-sim veltrano-bench [veltrano-download-bench]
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

# The offer: version 9.9.9 with the demo installer at the requested size, full speed.
printf '{"upgrade": {"version": "9.9.9", "installer": {"checksum": "right", "size": %d}}}\n' \
  "$size" >"$work/scenario.json"
mkdir -p "$work/files"
"$sim" --scenario "$work/scenario.json" --https-port -1 \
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
answer=$(curl -sS --fail -d 'customerId=1&type=Custom&model=windows&version=1.0.0' \
  "$base/s/mobile/v1/upgrade")
url=$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' <<<"$answer")
md5=$(sed -n 's/.*"checksum":"\([0-9a-f]*\)".*/\1/p' <<<"$answer")
if [[ -z "$url" || -z "$md5" ]]; then
  echo "no installer in the upgrade answer: $answer" >&2
  exit 1
fi

# bench_rate FILTER [FIELD]: the benchmark's figure FIELD (default bytes_per_second).
bench_rate() {
  "$bench" --benchmark_filter="$1" --benchmark_format=json >"$work/bench.json"
  local rate field=${2:-bytes_per_second}
  rate=$(sed -n "s/.*\"$field\": *\([0-9.eE+-]*\).*/\1/p" "$work/bench.json" | head -1)
  if [[ -z "$rate" ]]; then
    echo "the benchmark $1 reported no throughput:" >&2
    cat "$work/bench.json" >&2
    exit 1
  fi
  printf '%.0f' "$rate"
}

# Rounds alternate between the three so that load from elsewhere hits them alike; the median
# of each counts.
curl_rates=()
client_rates=()
installer_rates=()
phase_rates=()
window_finished_rates=()
window_closed_rates=()
window_pauses=()
window_bench="$build/bench/veltrano-download-bench"
[[ -x "$window_bench" ]] || window_bench=""
for _ in $(seq "$rounds"); do
  t=$(curl -sS --fail -o "$work/curl.bin" -w '%{time_total}' "$url")
  curl_rates+=("$(echo "$size / $t" | bc -l)")
  rm -f "$work/curl.bin"
  client_rates+=("$(VELTRANO_BENCH_DOWNLOAD_URL="$url" bench_rate '^BM_DownloadFile/')")
  VELTRANO_BENCH_INSTALLER_URL="$url" VELTRANO_BENCH_INSTALLER_MD5="$md5" \
    bench_rate '^BM_InstallerDownload/' >"$work/rate"
  installer_rates+=("$(cat "$work/rate")")
  phase_rates+=("$(printf '%.0f' "$(sed -n 's/.*"download_bytes_per_second": *\([0-9.eE+-]*\).*/\1/p' \
    "$work/bench.json" | head -1)")")
  if [[ -n "$window_bench" ]]; then
    # A private data directory: the installer lands there.
    rm -rf "$work/xdg"
    line=$(XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" \
      QT_QPA_PLATFORM=offscreen "$window_bench" "$url" "$md5" "$size" 2>"$work/window.err") || {
      echo "veltrano-download-bench failed:" >&2
      cat "$work/window.err" >&2
      exit 1
    }
    window_finished_rates+=("$(sed -n 's/.*finished_bytes_per_second=\([0-9]*\).*/\1/p' <<<"$line")")
    window_closed_rates+=("$(sed -n 's/.*closed_bytes_per_second=\([0-9]*\).*/\1/p' <<<"$line")")
    window_pauses+=("$(sed -n 's/.*longest_pause_ms=\([0-9]*\).*/\1/p' <<<"$line")")
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
curl_bps=$(median "${curl_rates[@]}")
client_bps=$(median "${client_rates[@]}")
installer_bps=$(median "${installer_rates[@]}")
phase_bps=$(median "${phase_rates[@]}")

mbs() { printf '%8.1f MB/s' "$(echo "$1 / 1048576" | bc -l)"; }
ratio() { printf '%.2f' "$(echo "$1 / $curl_bps" | bc -l)"; }
printf 'download of the same %d MB file over loopback, median of %d alternating rounds\n' \
  "$size_mb" "$rounds"
printf '  %-36s: %s\n' "curl -o" "$(mbs "$curl_bps")"
printf '  %-36s: %s  ratio %s\n' "CHttpClient::DownloadFile" "$(mbs "$client_bps")" \
  "$(ratio "$client_bps")"
printf '  %-36s: %s  ratio %s (goal >= 0.90)\n' "InstallerDownload, progress at 100 %" \
  "$(mbs "$phase_bps")" "$(ratio "$phase_bps")"
printf '  %-36s: %s  ratio %s (+ MD5 of the file, rename)\n' "InstallerDownload, verified in place" \
  "$(mbs "$installer_bps")" "$(ratio "$installer_bps")"
if [[ -n "$window_bench" ]]; then
  finished_bps=$(median "${window_finished_rates[@]}")
  closed_bps=$(median "${window_closed_rates[@]}")
  printf '  %-36s: %s  ratio %s (+ 500 ms timer: shows the end)\n' "progress window at 100 %" \
    "$(mbs "$finished_bps")" "$(ratio "$finished_bps")"
  printf '  %-36s: %s  ratio %s (+ one more tick: closes with OK)\n' "progress window closed" \
    "$(mbs "$closed_bps")" "$(ratio "$closed_bps")"
  printf '  %-36s: %s ms (median of the runs)\n' "longest GUI-thread pause meanwhile" \
    "$(median "${window_pauses[@]}")"
fi
md5_rate=$(openssl speed -evp md5 -seconds 1 -bytes 1048576 2>/dev/null | awk '/^md5/ { print $2 }')
if [[ -n "$md5_rate" ]]; then
  printf '  %-36s: %8.1f MB/s\n' "MD5 on this machine (openssl speed)" \
    "$(echo "${md5_rate%k} * 1000 / 1048576" | bc -l)"
fi
