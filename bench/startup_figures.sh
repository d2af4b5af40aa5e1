#!/usr/bin/env bash
# Cold start of the desktop program (Release build, offscreen): wall time from the moment the
# program is started to the first paint of its first window, median of N runs, and its memory
# at that moment. Usage: bash bench/startup_figures.sh [RUNS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
[ -n "${VELTRANO_SKIP_BUILD:-}" ] || bash scripts/build.sh >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export VELTRANO_SIGNIN_GUARD_NAME="$home/guard" QT_QPA_PLATFORM=offscreen
export VELTRANO_STARTUP_FIGURES=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$PWD/build/veltrano" >/dev/null 2>&1  # warm the page cache once: "cold" means a new process
times=() rss=() hwm=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  out=$("$PWD/build/veltrano" 2>/dev/null)
  painted=$(awk '/^first-paint-realtime-ns/ {print $2}' <<<"$out")
  times+=("$(( (painted - start) / 1000 ))")
  rss+=("$(awk '/^rss/ {print $2}' <<<"$out")")
  hwm+=("$(awk '/^hwm/ {print $2}' <<<"$out")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
awk -v m="$(median "${times[@]}")" -v lo="$(head -1 <<<"$sorted")" -v hi="$(tail -1 <<<"$sorted")" -v n="$runs" \
  'BEGIN {printf "start to first paint: median %.1f ms over %d runs (min %.1f, max %.1f)\n", m/1000, n, lo/1000, hi/1000}'
printf 'RSS at first paint: median %s KiB (peak %s KiB)\n' "$(median "${rss[@]}")" "$(median "${hwm[@]}")"
