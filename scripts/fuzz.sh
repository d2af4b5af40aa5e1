#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build-fuzz/) and runs each for SECONDS from its committed
# seeds (fuzz/corpus/<target>/). New inputs are kept in build-fuzz/corpus/<target>/, findings in
# build-fuzz/findings/<target>/ (those of the run before move to previous/). Prints executions and findings per target; fails when a target
# found something.
#
#   bash scripts/fuzz.sh SECONDS [TARGET...]     # e.g. bash scripts/fuzz.sh 300 LoginResult
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(JsonText SettingsCipher PublicKey Url ProcessExpression ActionSequence DatapathStatus
           DispatchPipe LoginResult PasswordRules TextEncoding FormatText)
fi

bash scripts/install-deps.sh
source scripts/toolchain.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
  -DVELTRANO_FUZZ=ON -DVELTRANO_TESTS=OFF -DVELTRANO_UI=OFF -DVELTRANO_SIM=OFF -DVELTRANO_UNITY=ON \
  "${VELTRANO_TOOLCHAIN[@]}" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build build-fuzz -j "$(nproc)" --target "${build_targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
printf '%-18s %12s %8s  %s\n' target executions corpus findings
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings/previous"
  # What an earlier run found is kept aside, so this run's result is its own.
  find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
    -exec mv -f {} "$findings/previous/" \;
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  extra=()
  # The login result keeps process-wide state (secrets of the moment, one-time-password values)
  # between inputs by design; a leak check after every input would only measure that.
  [ "$t" = LoginResult ] && extra+=(-detect_leaks=0)
  log=$findings/last-run.log
  set +e
  ./build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings"/ "${extra[@]}" "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  what="none"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    what="$found input(s) in $findings (exit $rc; see $log)"
  fi
  printf '%-18s %12s %8s  %s\n' "$t" "${runs:-?}" "$(ls "$corpus" | wc -l)" "$what"
done
exit $failed
