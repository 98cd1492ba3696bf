#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what building and testing need.
# Usage: scripts/install-deps.sh [build|test|bench|windows]...   (default: test)
set -euo pipefail

want=("${@:-test}")
packages=(cmake ninja-build g++ make)
for what in "${want[@]}"; do
  case "$what" in
    build) ;;
    # iproute2: live network tests compare with `ip -j addr`. clang builds
    # the sanitizer build and the fuzz targets; its runtime package holds
    # libFuzzer and the sanitizers' runtimes.
    test) packages+=(libgtest-dev libgmock-dev iproute2 clang libclang-rt-14-dev) ;;
    bench) packages+=(libbenchmark-dev libzstd-dev hyperfine time) ;;
    # The cross compilers in the flavours cmake/mingw-w64-*.cmake use: the
    # plain packages would pull in both flavours of each, over 100 MB more.
    windows) packages+=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-posix googletest wine64) ;;
    *) echo "install-deps: unknown set '$what'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
