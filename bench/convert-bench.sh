#!/usr/bin/env bash
# Times Quillet converting a generated recording in both directions, with cp of
# the same file in the same run as the yardstick, and reports peak memory.
#   bash bench/convert-bench.sh [FRAMES]        (default 100 frames)
# The recording: 625 lines, 10-bit packed, a natural-looking picture that
# changes from frame to frame (1,350,000 bytes a frame).
set -euo pipefail
# Paths here are absolute: "--" before the input keeps its leading "/" from
# being read as an option.
cd "$(dirname "$0")/.."

frames=${1:-100}
scripts/install-deps.sh bench >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target Quillet make-recording >/dev/null
quillet=build-bench/tool/Quillet

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillet-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build-bench/bench/make-recording "$work/plain.qxsdi" "$frames" 625 10 natural
"$quillet" -c -o "$work/packed.qxsdi" -- "$work/plain.qxsdi" >/dev/null

plain_bytes=$(stat -c %s "$work/plain.qxsdi")
packed_bytes=$(stat -c %s "$work/packed.qxsdi")
echo "recording: $frames frames, $plain_bytes bytes uncompressed, $packed_bytes compressed" \
     "($(awk -v p="$plain_bytes" -v c="$packed_bytes" 'BEGIN { printf "%.1f%%", 100 * c / p }'))"
echo

hyperfine --style basic --warmup 2 --runs 10 --export-csv "$work/times.csv" \
  -n "cp" "cp '$work/plain.qxsdi' '$work/copy.qxsdi'" \
  -n "compress" "$quillet -c -o '$work/out-c.qxsdi' -- '$work/plain.qxsdi'" \
  -n "uncompress" "$quillet -u -o '$work/out-u.qxsdi' -- '$work/packed.qxsdi'"

cmp -s <(tail -c +25 "$work/plain.qxsdi") <(tail -c +25 "$work/out-u.qxsdi") ||
  { echo "round trip differs" >&2; exit 1; }

peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

echo
echo "summary (mean wall time; ratio to cp of the uncompressed file):"
awk -F, 'NR > 1 { mean[$1] = $2; order[++n] = $1 }
  END { for (i = 1; i <= n; ++i)
          printf "  %-10s %8.1f ms  %5.2fx cp\n", order[i], mean[order[i]] * 1000, mean[order[i]] / mean["cp"] }' \
  "$work/times.csv"
echo "peak memory (maximum resident set size):"
echo "  compress   $(( $(peak_kib "$quillet" -c -o "$work/out-c.qxsdi" -- "$work/plain.qxsdi") / 1024 )) MiB"
echo "  uncompress $(( $(peak_kib "$quillet" -u -o "$work/out-u.qxsdi" -- "$work/packed.qxsdi") / 1024 )) MiB"
