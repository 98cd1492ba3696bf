#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# Release build with g++ (which also builds the benchmarks and runs them once,
# briefly), once more with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, where the fuzz targets are built too and run for
# a bounded time each (scripts/fuzz.sh), and, in CI or when asked, in the
# Windows build under Wine (scripts/windows.sh). Everything is also built,
# not tested, in a Debug build with g++. Warnings are errors in every build.
# So every run checks both compilers' warnings, and g++'s, which depend on
# the optimisation, both with and without it.
# Usage: scripts/check.sh [windows]
#   The Windows stage runs when the argument "windows" is given, or when the
#   environment has CI set (as CI services do) or QX_WINDOWS=1; QX_WINDOWS=0
#   leaves it out.
#   CC and CXX choose the plain build's compilers (default gcc and g++).
#   QX_FUZZ_SECONDS is how long each fuzz target runs (default 60; 0 skips
#   fuzzing).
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

# Builds everything in folder DIR with compilers CC and CXX, of build type
# TYPE, with the CMake options that follow, warnings as errors.
# Usage: build_all DIR CC CXX TYPE [OPTION]...
build_all() {
  local dir=$1 cc=$2 cxx=$3 type=$4; shift 4
  # CMake keeps the compilers it found at the first configure, so a folder
  # made with others starts afresh.
  local have
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$have" ] && [ "$have" != "$(command -v "$cxx")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Builds as build_all does, then runs every test of that build.
run_suite() {
  build_all "$@"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure
}

echo "== build and test in Release (${CXX:-g++})"
run_suite build "${CC:-gcc}" "${CXX:-g++}" Release -DQX_BUILD_BENCH=ON
# The benchmarks once, very briefly, on a small working set: they must run.
echo "== benchmarks, smoke run"
build/bench/sdi-codec-bench --benchmark_min_time=0.001 --qx_working_set_mib=8 >build/bench-smoke.log 2>&1 ||
  { cat build/bench-smoke.log; exit 1; }
echo "== build in Debug (${CXX:-g++})"
build_all build-debug "${CC:-gcc}" "${CXX:-g++}" Debug -DQX_BUILD_BENCH=ON
echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer (clang++)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize clang clang++ RelWithDebInfo -DQX_SANITIZE=ON -DQX_FUZZ=ON -DQX_BUILD_BENCH=OFF
fuzz_seconds=${QX_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds} s each"
  scripts/fuzz.sh build-sanitize "$fuzz_seconds"
fi
# The objects that threads share (the thread, mutex, event and monitor
# objects, the device-service client's requests, stops and event pipe, the
# event watchers and their registry) once more under ThreadSanitizer, which
# does not combine with AddressSanitizer: only their test programs are built,
# unoptimised, which builds faster and still runs them in seconds, so the
# stage stays short.
echo "== thread, mutex, event, client and watcher tests under ThreadSanitizer (clang++)"
tsan_programs=(xp_sync_test xp_monitor_test svc_client_test svc_client_standin_test
  svc_watcher_test svc_watcher_sim_test)
tsan_suites='^(XpEventWindows|XpMutexWindows|XpThreadWindows|XpMonitor|QxeSvcClientTest'
tsan_suites+='|QxeSvcClientStops|QxeSvcClientEvents|QxEventWatcher|QxEventWatcherTest'
tsan_suites+='|GlobalWatcher|GlobalWatcherSim|QxWatcherRegistry)[.]'
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQX_TSAN=ON \
  -DQX_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_programs[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure -R "$tsan_suites"
if [ "$windows" = 1 ]; then
  scripts/windows.sh
fi
