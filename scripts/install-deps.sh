#!/usr/bin/env bash
# Installs, with apt-get and only when missing, what building and testing need.
# Usage: scripts/install-deps.sh [build|test|bench|windows]...   (default: test)
#   While another package installation holds apt's lock, waits for it up to
#   QX_APT_LOCK_WAIT seconds (default 300) for each call of apt-get.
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

# Another package installation may hold apt's locks for a while: on a fresh
# machine often the system's own daily update. We wait for it rather than
# fail, up to QX_APT_LOCK_WAIT seconds for each call of apt-get.
lock_wait=${QX_APT_LOCK_WAIT:-300}
said_waiting=0

# Runs apt-get quietly with the given arguments, showing only its errors and
# warnings. apt-get waits for the dpkg locks itself (DPkg::Lock::Timeout), but
# not for the package lists' lock that "update" takes, so a run that found a
# lock taken is tried again until the deadline. Each run waits 10 s at most,
# so that a long wait is announced.
apt_get() {
  local errors wait deadline=$((SECONDS + lock_wait))
  while :; do
    wait=$((deadline - SECONDS))
    [ "$wait" -le 10 ] || wait=10
    [ "$wait" -ge 1 ] || wait=1
    if errors=$($sudo apt-get -qq -o DPkg::Lock::Timeout="$wait" "$@" 2>&1 >/dev/null); then
      [ -z "$errors" ] || echo "$errors" >&2  # its warnings
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to (acquire|lock)' <<<"$errors"; then
      echo "$errors" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "$errors" >&2
      echo "install-deps: gave up after waiting ${lock_wait} s for another package installation" \
           "to let go of apt's lock; run this again when it has finished" >&2
      return 1
    fi
    if [ "$said_waiting" = 0 ]; then
      echo "install-deps: another package installation holds apt's lock; waiting up to ${lock_wait} s" >&2
      said_waiting=1
    fi
    sleep 5
  done
}

apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
