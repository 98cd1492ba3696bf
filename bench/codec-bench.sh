#!/usr/bin/env bash
# Runs the codec benchmarks (bench/SdiCodecBench.cpp) in a Release build and
# prints the README's tables of medians.
#   bash bench/codec-bench.sh [REPETITIONS [BENCHMARK FLAGS...]]   (default 5)
# Each benchmark walks through 1.5 x the last-level cache of frames; keep the
# machine as quiet as you can while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${1:-5}
shift || true
scripts/install-deps.sh bench >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target sdi-codec-bench >/dev/null

csv=$(mktemp "${TMPDIR:-/tmp}/codec-bench.XXXXXX")
trap 'rm -f "$csv"' EXIT
before=$(cut -d' ' -f1-3 /proc/loadavg)
build-bench/bench/sdi-codec-bench --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv "$@" >"$csv" 2>"$csv.log" ||
  { cat "$csv.log" >&2; rm -f "$csv.log"; exit 1; }
rm -f "$csv.log"

echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; medians of $reps runs;" \
     "load average $before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo
awk -F, '
  $1 ~ /\/real_time(_median)?"$/ { # one run gives no median row
    name = $1; gsub(/"/, "", name); sub(/\/real_time(_median)?$/, "", name)
    t[name] = $3; bps[name] = $6; fps[name] = $7; packed[name] = $NF
  }
  function cell(n) { return sprintf("%.0f MB/s, %.0f fr/s", bps[n] / 1e6, fps[n]) }
  function ratio(slow, fast) { return sprintf("%.2fx", t[slow] / t[fast]) }
  END {
    split("Flat Natural Noise", pic, " ")
    split("Compress16 Compress8 ConvertFrame10 ConvertFrame10Into8MiB " \
          "Decompress16 Decompress10 Decompress8 Unpack10To16 Pack16To10 " \
          "Memcpy/16bit Memcpy/10bit Memcpy/8bit " \
          "ZstdCompress/16bit ZstdCompress/10bit ZstdCompress/8bit " \
          "ZstdDecompress/16bit ZstdDecompress/10bit ZstdDecompress/8bit", ops, " ")
    print "| one 625-line frame | Flat | Natural | Noise |"
    print "|---|---|---|---|"
    for (i = 1; i in ops; ++i) {
      line = "| " ops[i]
      for (p = 1; p <= 3; ++p) line = line " | " cell(ops[i] "/" pic[p])
      print line " |"
    }
    print ""
    split("Compress16:ZstdCompress/16bit Compress8:ZstdCompress/8bit " \
          "ConvertFrame10:ZstdCompress/10bit Decompress16:ZstdDecompress/16bit " \
          "Decompress10:ZstdDecompress/10bit Decompress8:ZstdDecompress/8bit", pairs, " ")
    print "| speed against the peer (higher is faster) | Flat | Natural | Noise |"
    print "|---|---|---|---|"
    for (i = 1; i in pairs; ++i) {
      split(pairs[i], pr, ":")
      line = "| " pr[1] " / zstd -1 (" pr[2] ")"
      for (p = 1; p <= 3; ++p) line = line " | " ratio(pr[2] "/" pic[p], pr[1] "/" pic[p])
      print line " |"
    }
    line = "| Compress16 / memcpy"
    for (p = 1; p <= 3; ++p)
      line = line sprintf(" | %.1f%%", 100 * t["Memcpy/16bit/" pic[p]] / t["Compress16/" pic[p]])
    print line " |"
    print ""
    print "| compressed size of one frame, bytes | Flat | Natural | Noise |"
    print "|---|---|---|---|"
    n = split("Compress16|stream of 10-bit samples (16-bit or 10-bit packed frame);" \
              "ZstdCompress/16bit|zstd -1 of the 16-bit frame;" \
              "ZstdCompress/10bit|zstd -1 of the 10-bit packed frame;" \
              "Compress8|stream of 8-bit samples;ZstdCompress/8bit|zstd -1 of the 8-bit frame", rows, ";")
    for (i = 1; i <= n; ++i) {
      split(rows[i], f, "|")
      line = "| " f[2]
      for (p = 1; p <= 3; ++p) line = line sprintf(" | %d", packed[f[1] "/" pic[p]])
      print line " |"
    }
  }' "$csv"
