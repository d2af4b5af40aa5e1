#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test.
# Extra arguments go to ctest (e.g. -L unit, -R Settings) and run only that selection.
# Prints one line per stage with its wall time at the end (also when a stage fails).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

stage installs bash scripts/install-deps.sh

# clang compiles this tree about twice as fast as g++; line tables are all the sanitizers' reports
# need; mold links the many test programs in a fraction of ld's time. ccache (when installed) keeps
# objects between runs and between checkouts of the same tree.
build=${VELTRANO_TEST_BUILD:-build-asan}
source scripts/toolchain.sh
# The unity build compiles each target's sources in batches: about a third of the compiler runs.
stage configure cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANO_SANITIZE=ON \
  -DVELTRANO_UNITY=ON "${VELTRANO_TOOLCHAIN[@]}" >/dev/null
stage build cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan-suppressions.txt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest_run() { ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"; }

if [ $# -gt 0 ]; then
  stage "tests $*" ctest_run -j 2 "$@"
  exit 0
fi

# The stages that need neither this tree nor a display (ThreadSanitizer, fuzzing, the package
# build) run one after another in the background, at lower priority, while the test stages below
# (much of their time spent waiting on timers, processes and the single-job X server) use this
# tree. Their output and times appear when they are waited for; a failure there fails the run.
background_stages() {
  # The engine's thread tests and the installer download's worker again under ThreadSanitizer
  # (VELTRANO_SKIP_TSAN=1 skips this). Only the core, the two test programs and what they start
  # are built in this tree.
  if [ -z "${VELTRANO_SKIP_TSAN:-}" ]; then
    stage "tsan build" bash -c 'cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANO_TSAN=ON \
        -DVELTRANO_UI=OFF -DVELTRANO_UNITY=ON "$@" >/dev/null &&
      cmake --build build-tsan -j "$(nproc)" --target unit_engine integration_upgrade' \
      _ "${VELTRANO_TOOLCHAIN[@]}" || return
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    stage "tsan tests" bash -c 'ctest --test-dir build-tsan --output-on-failure -j 2 --timeout 300 -L unit -R "^engine\." &&
      ctest --test-dir build-tsan --output-on-failure -j 2 --timeout 300 -R "^upgrade\.InstallerDownload"' || return
  fi

  # The fuzz targets, briefly each, from their committed seeds (VELTRANO_SKIP_FUZZ=1 skips this;
  # VELTRANO_FUZZ_SECONDS sets the time per target; scripts/fuzz.sh runs them longer).
  if [ -z "${VELTRANO_SKIP_FUZZ:-}" ]; then
    stage fuzz bash scripts/fuzz.sh "${VELTRANO_FUZZ_SECONDS:-12}" || return
  fi

  # The Debian packages are built here; they are checked and installed at the end
  # (VELTRANO_SKIP_PACKAGE=1 skips this; it needs root or sudo).
  if [ -z "${VELTRANO_SKIP_PACKAGE:-}" ]; then
    stage "package build" bash scripts/package.sh || return
  fi
}
stage_bg "background stages" background_stages

stage "unit tests" ctest_run -j 2 -L unit
stage "integration tests" ctest_run -j 2 -L integration
stage "window tests offscreen" ctest_run -j 2 -L ui

# The window tests once more on a real X server (frameless, translucent and tray-less paths on a
# real window system, not only offscreen). VELTRANO_SKIP_XVFB=1 skips this.
if [ -z "${VELTRANO_SKIP_XVFB:-}" ]; then
  stage "window tests under Xvfb" env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build" --output-on-failure -j 1 --timeout 300 -L ui
fi

# The real program read over AT-SPI, as a screen reader reads it: each run brings its own Xvfb and
# a private session and accessibility bus (tests/a11y/run-on-accessibility-bus.sh).
# VELTRANO_SKIP_XVFB=1 skips this too.
if [ -z "${VELTRANO_SKIP_XVFB:-}" ]; then
  stage "accessibility over AT-SPI" ctest_run -j 1 -L a11y
fi

stage_wait "background stages"

# The Debian packages built above: checked (lintian, desktop entry, AppStream, units), installed on
# this machine, smoke-tested from the installed paths and purged again.
if [ -z "${VELTRANO_SKIP_PACKAGE:-}" ]; then
  stage "package check" env VELTRANO_SIM_BINARY="$build/tools/sim/zorvik-sim" bash scripts/package-check.sh
fi
