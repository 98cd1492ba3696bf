#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build, once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# and, in CI or when asked, in the Windows build under Wine (scripts/windows.sh).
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

deps=(test)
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
run_suite build
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-sanitize -DQX_SANITIZE=ON
if [ "$windows" = 1 ]; then
  scripts/windows.sh
fi
