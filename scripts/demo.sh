#!/usr/bin/env bash
# Builds Quillet and converts the shipped sample recording, a compressed
# 525-line recording of colour bars, back to uncompressed frames.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
echo "== building Quillet (build-demo/)"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo --target Quillet >/dev/null

sample=samples/bars-525-8bit.qxsdi
out=out/bars-525-8bit-uncompressed.qxsdi
mkdir -p out
echo "== uncompressing $sample ($(stat -c %s "$sample") bytes)"
echo "\$ build-demo/tool/Quillet -u -o $out $sample"
build-demo/tool/Quillet -u -o "$out" "$sample"
echo "== wrote $out ($(stat -c %s "$out") bytes)"

again=out/bars-525-8bit-compressed-again.qxsdi
echo "== compressing it again: the coding is lossless, so the result is the sample itself"
echo "\$ build-demo/tool/Quillet -c -o $again $out"
build-demo/tool/Quillet -c -o "$again" "$out"
cmp "$again" "$sample" && echo "== $again is identical to $sample"
