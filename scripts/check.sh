#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build (which also builds the benchmarks and runs them once, briefly),
# once more under AddressSanitizer and UndefinedBehaviorSanitizer, and, in CI
# or when asked, in the Windows build under Wine (scripts/windows.sh).
# Usage: scripts/check.sh [windows]
#   The Windows stage runs when the argument "windows" is given, or when the
#   environment has CI set (as CI services do) or QX_WINDOWS=1; QX_WINDOWS=0
#   leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
case "${CI:-}" in ""|0|false) ;; *) windows=1 ;; esac
windows=${QX_WINDOWS:-$windows}
case "${1:-}" in
  "") ;;
  windows) windows=1 ;;
  *) echo "usage: scripts/check.sh [windows]" >&2; exit 2 ;;
esac

deps=(test bench)
if [ "$windows" = 1 ]; then deps+=(windows); fi
scripts/install-deps.sh "${deps[@]}"
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== build and test"
run_suite build -DQX_BUILD_BENCH=ON
# The benchmarks once, very briefly, on a small working set: they must run.
echo "== benchmarks, smoke run"
build/bench/sdi-codec-bench --benchmark_min_time=0.001 --qx_working_set_mib=8 >build/bench-smoke.log 2>&1 ||
  { cat build/bench-smoke.log; exit 1; }
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-sanitize -DQX_SANITIZE=ON -DQX_BUILD_BENCH=OFF
if [ "$windows" = 1 ]; then
  scripts/windows.sh
fi
