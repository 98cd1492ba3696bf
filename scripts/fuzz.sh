#!/usr/bin/env bash
# Runs every libFuzzer target of a build configured with clang and
# -DQX_FUZZ=ON for a bounded time, as many at once as there are cores.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET]...
#   SECONDS per target (default: $QX_FUZZ_SECONDS, else 60); the targets
#   default to all of them.
# Each target starts from the seeds that make-fuzz-seeds writes afresh, so
# that every run takes the same bounded time (a corpus kept from earlier runs
# would first be run through whole); what it found to be new stays in
# BUILD_DIR/fuzz/run/TARGET/corpus until the next run, its output in .../log.
# A target that finds a failing input ends the script with exit code 1, after
# showing its report; the input is kept as BUILD_DIR/fuzz/run/TARGET/crash-*
# (or leak-*, timeout-*, oom-*).
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET]..." >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=${2:-${QX_FUZZ_SECONDS:-60}}
shift $(($# >= 2 ? 2 : 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(convert-frame sdi-round-trip qxsdi-converter parse-options pipe-server)

# The longest input of each target: room for a whole compressed frame of any
# format, a whole uncompressed recording of one frame, a message longer than
# a pipe's receive limit.
max_len() {
  case "$1" in
    convert-frame) echo 1048576 ;;
    sdi-round-trip) echo 65536 ;;
    qxsdi-converter) echo 2200000 ;;
    parse-options) echo 4096 ;;
    pipe-server) echo 300000 ;;
    *) echo "fuzz: unknown target '$1'" >&2; return 1 ;;
  esac
}

# One target, in its own folder; its output goes to its log.
run_target() {
  local target=$1 dir=$build/fuzz/run/$1
  rm -rf "$dir/seeds" "$dir/corpus" "$dir/tmp"
  mkdir -p "$dir/seeds" "$dir/corpus" "$dir/tmp"
  "$build/fuzz/make-fuzz-seeds" "$target" "$dir/seeds"
  # -close_fd_mask=3 silences what the code under test prints; libFuzzer,
  # the sanitizers and the targets' checks keep a copy of standard error.
  # A run of one input that takes a minute has hung.
  TMPDIR=$dir/tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz-$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
    -timeout=60 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" "$dir/seeds"
}

# The figures of a finished run: executions and the last coverage line.
summary() {
  local log=$1
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n 1)
  echo "${runs:-?} runs, ${cov:-no coverage line}"
}

jobs=$(nproc)
declare -A pids=()
for target in "${targets[@]}"; do
  max_len "$target" >/dev/null
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  mkdir -p "$build/fuzz/run/$target"
  run_target "$target" >"$build/fuzz/run/$target/log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  log=$build/fuzz/run/$target/log
  if wait "${pids[$target]}"; then
    echo "fuzz $target: $(summary "$log")"
  else
    echo "fuzz $target: FAILED; the report:" >&2
    grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse)|Uses: [0-9]+$' "$log" | tail -n 60 >&2
    failed=1
  fi
done
exit $failed
