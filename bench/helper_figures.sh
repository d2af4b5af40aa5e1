#!/usr/bin/env bash
# The cost of one helper call as the engine makes it (connect to the daemon's socket, one method,
# the answer, close) against the same call on the in-process stand-in, as a ratio. The daemon
# runs from the optimised tree on a private socket; the call is GetInterfaceIndex, which changes
# nothing, so no root is needed.
# usage: bash bench/helper_figures.sh [BUILD_DIR]   (default: build, made by scripts/build.sh)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$source_dir/$build"
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || [ "$build" != "$source_dir/build" ] || bash "$source_dir/scripts/build.sh" >/dev/null
helper="$build/zorvik-helper"
bench="$build/bench/veltrano-bench"
for program in "$helper" "$bench"; do
  [[ -x "$program" ]] || { echo "missing $program" >&2; exit 2; }
done

home=$(mktemp -d)
helper_pid=
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
# The caller passes the daemon's check as a member of the group it names.
"$helper" --socket "$home/helper.sock" --state-dir "$home/state" --log-dir "$home/log" \
  --group "$(id -gn)" >"$home/helper.out" 2>"$home/helper.log" &
helper_pid=$!
for _ in $(seq 100); do grep -q listening "$home/helper.out" && break; sleep 0.05; done
grep -q listening "$home/helper.out" || { cat "$home/helper.log" >&2; exit 1; }

VELTRANO_HELPER_SOCKET="$home/helper.sock" "$bench" --benchmark_filter='BM_HelperCall' \
  --benchmark_min_time=1 --benchmark_format=json >"$home/bench.json" 2>/dev/null
python3 - "$home/bench.json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
standin = runs["BM_HelperCallStandin"]["real_time"]
daemon = runs["BM_HelperCallDaemon"]["real_time"]
unit = runs["BM_HelperCallDaemon"]["time_unit"]
print(f"one helper call, in-process stand-in: {standin:.3f} {runs['BM_HelperCallStandin']['time_unit']}")
print(f"one helper call, zorvik-helper (connect, method, answer): {daemon:.1f} {unit}")
to_ns = {"ns": 1, "us": 1e3, "ms": 1e6}
ratio = daemon * to_ns[unit] / (standin * to_ns[runs['BM_HelperCallStandin']['time_unit']])
print(f"ratio daemon / stand-in: {ratio:.0f}")
PY
