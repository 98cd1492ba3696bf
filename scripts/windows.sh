#!/usr/bin/env bash
# The Windows build, made on Linux with Debian's mingw-w64 cross compilers:
#   build-win32/  Quillet.exe for 32-bit Windows, the platform it ships for;
#   build-win64/  the test programs for 64-bit Windows, run here under wine64
#                 (this machine runs 64-bit Windows programs only) in a
#                 throw-away Wine prefix inside that build folder.
# Installs the cross compilers, GoogleTest's sources and wine64 when missing.
# Warnings are errors here, as in scripts/check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
jobs=$(nproc)

configure_and_build() {
  local dir=$1 arch=$2; shift 2
  # CMake keeps the compilers it found at the first configure, so a folder
  # made with other toolchain files starts afresh.
  local stamp
  stamp=$(cat cmake/mingw-w64*.cmake | sha1sum)
  if [ "$(cat "$dir/toolchain.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  [ -f "$dir/CMakeCache.txt" ] || set -- -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" "$@"
  cmake -S . -B "$dir" -G Ninja -DQX_WERROR=ON "$@" >/dev/null
  echo "$stamp" > "$dir/toolchain.stamp"
  cmake --build "$dir" -j "$jobs"
}

# Statically linked: no executable may need the compiler's runtime DLLs
# (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll), only Windows' own.
check_imports() {
  local objdump=$1 dir=$2 exe bad=0
  while IFS= read -r -d '' exe; do
    if "$objdump" -p "$exe" | grep -iE 'DLL Name: lib.*\.dll'; then
      echo "windows: $exe needs a DLL that Windows does not have" >&2
      bad=1
    fi
  done < <(find "$dir" \( -path "$dir/wine-prefix" -o -path "$dir/CMakeFiles" \) -prune -o -name '*.exe' -print0)
  return $bad
}

# Quillet.exe starts on Windows XP: it may import nothing that came later.
# Calls of newer systems are looked up at run time, never imported. The
# list holds what a compiler runtime or a careless call is likely to bring.
# The window subclassing calls count among them by name: Windows XP's
# comctl32 5.8x has them by ordinal only (see xp/windows/CMakeLists.txt).
check_runs_on_xp() {
  local exe=$1 newer
  newer=$(i686-w64-mingw32-objdump -p "$exe" | awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' |
    grep -xE 'GetTickCount64|InitializeConditionVariable|SleepConditionVariable(CS|SRW)|Wake(All)?ConditionVariable|(Initialize|Acquire|Release|TryAcquire)SRWLock[A-Za-z]*|InitOnce[A-Za-z]+|Fls(Alloc|Free|GetValue|SetValue)|CancelIoEx|CancelSynchronousIo|GetFileInformationByHandleEx|SetFileInformationByHandle|GetFinalPathNameByHandle[AW]|CreateSymbolicLink[AW]|GetSystemTimePreciseAsFileTime|GetQueuedCompletionStatusEx|Create(Event|Mutex|Semaphore)Ex[AW]|InitializeCriticalSectionEx|CreateFile2|GetNamedPipe(Client|Server)(ProcessId|SessionId)|QueryFullProcessImageName[AW]|[A-Za-z]*LocaleName[A-Za-z]*|inet_(ntop|pton)|Inet(Ntop|Pton)[AW]?|if_(nametoindex|indextoname)|GetIfEntry2|GetIfTable2(Ex)?|ConvertInterface[A-Za-z]+|GetIpNetTable2|ResolveIpNetEntry2|GetUnicastIpAddressTable|SetWindowSubclass|GetWindowSubclass|RemoveWindowSubclass|DefSubclassProc' || true)
  if [ -n "$newer" ]; then
    echo "windows: $exe imports what Windows XP does not have:" $newer >&2
    return 1
  fi
}

echo "== Windows (i686): Quillet.exe"
configure_and_build build-win32 i686 -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
check_imports i686-w64-mingw32-objdump build-win32
check_runs_on_xp build-win32/tool/Quillet.exe

echo "== Windows (x86_64): tests under Wine"
configure_and_build build-win64 x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
check_imports x86_64-w64-mingw32-objdump build-win64
ctest --test-dir build-win64 -j "$jobs" --output-on-failure
