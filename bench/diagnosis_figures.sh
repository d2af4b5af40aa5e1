#!/usr/bin/env bash
# A whole diagnosis run as `veltrano-cli diagnose` does it (optimised build): connection report,
# device report, journals, network check, packing and the upload to zorvik-sim, wall time per run,
# median of N runs. The ping targets are loopback addresses that answer, so no echo waits for its
# time-out; a 4 MiB component log and a 1 MiB client log give the archive some weight.
# Then the same run started by the settings page's "Start" in the main window (offscreen), up
# to its result window.
# Usage: bash bench/diagnosis_figures.sh [RUNS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=${VELTRANO_BENCH_BUILD:-build}
if [ -z "${VELTRANO_SKIP_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANO_TESTS=OFF \
    -DVELTRANO_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target veltrano-cli zorvik-sim veltrano-diagnosis-bench \
    >/dev/null
fi
cli=$PWD/$build/veltrano-cli
home=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$home/files" && chmod 700 "$XDG_RUNTIME_DIR"
export VELTRANO_DISPATCH_SOCKET="$XDG_RUNTIME_DIR/no-dispatch.sock"

# zorvik-sim with a user whose session token is valid from the start.
cat >"$home/scenario.json" <<'JSON'
{"tenants": [{"customer": "acme", "customerId": 10086, "orchDomain": "{orch}",
              "users": [{"name": "bench", "password": "Bench#2024",
                         "signIn": {"token": "bench-token-0001"}}]}]}
JSON
# The helper service's stand-in (no helper daemon runs here), as before the daemon existed.
export VELTRANO_STANDIN_SCENARIO=$home/scenario.json
coproc SIM { exec "$PWD/$build/tools/sim/zorvik-sim" --scenario "$home/scenario.json" \
  --files-dir "$home/files" --cert-dir "$home/certs"; }
sim_pid=$SIM_PID
read -r -t 15 ready <&"${SIM[0]}"
https_port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' <<<"$ready")
export VELTRANO_EXTRA_CA_FILE=$(sed -n 's/.*ca=\(.*\)$/\1/p' <<<"$ready")

$cli settings set CustomerId 10086 >/dev/null
$cli settings set AuthUrl "https://127.0.0.1:$https_port/api/mobile/v2/auth" >/dev/null
$cli settings set AuthToken bench-token-0001 >/dev/null
$cli settings set DiagnosisPingAddress1 127.0.0.1 >/dev/null
$cli settings set DiagnosisPingDomain1 localhost >/dev/null
$cli settings set DiagnosisPingDomain2 localhost >/dev/null
$cli settings set DiagnosisPingAddress2 127.0.0.1 >/dev/null
head -c 4194304 /dev/urandom | base64 >"$XDG_DATA_HOME/ZORVIK/helpersvc.log"
head -c 786432 /dev/urandom | base64 | iconv -f UTF-8 -t UTF-16LE >>"$XDG_DATA_HOME/ZORVIK/clientUI.log"

times=() sizes=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  out=$($cli diagnose)
  end=$(date +%s%N)
  grep -q '^upload ok$' <<<"$out" || { echo "diagnose failed:"; echo "$out"; exit 1; }
  times+=("$(( (end - start) / 1000 ))")
  archive=$(sed -n 's/^archive \(.*\) (.*$/\1/p' <<<"$out")
  sizes+=("$(stat -c %s "$archive")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
awk -v m="$(median "${times[@]}")" -v lo="$(head -1 <<<"$sorted")" -v hi="$(tail -1 <<<"$sorted")" -v n="$runs" \
  'BEGIN {printf "whole diagnosis run (collect, pack, upload): median %.0f ms over %d runs (min %.0f, max %.0f)\n", m/1000, n, lo/1000, hi/1000}'
printf 'archive size: median %s bytes (component log 5.6 MB, client log 2.1 MB before packing)\n' \
  "$(median "${sizes[@]}")"

# The same from the main window's settings page (skipped when the program was not built).
window_bench=$PWD/$build/bench/veltrano-diagnosis-bench
if [ -x "$window_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$window_bench" "$runs" 2>/dev/null
fi
