# Cross build for Windows with Debian's mingw-w64 compilers. Not used on its
# own: cmake/mingw-w64-i686.cmake and cmake/mingw-w64-x86_64.cmake set
# QX_MINGW_ARCH and QX_MINGW_THREADS and include this file.
#
# Debian ships each compiler in two flavours that differ only in what the C++
# runtime's threads are built on:
#   win32  Windows' own primitives, down to Windows XP; std::thread and
#          std::condition_variable are missing (std::mutex is there).
#   posix  winpthreads: all of <thread>, but the runtime then needs
#          GetTickCount64, so the program no longer starts before Vista.
# The library and Quillet use no standard threads (their threads are Win32
# threads), so the shipped program takes the win32 flavour; the tests,
# which run helpers on std::thread, take the posix one.
#
# Everything is linked statically, so the executables need no DLL beyond
# those that come with Windows.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QX_MINGW_ARCH})

set(QX_MINGW_TRIPLE ${QX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${QX_MINGW_TRIPLE}-gcc-${QX_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${QX_MINGW_TRIPLE}-g++-${QX_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${QX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release executable ships without its symbol table.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
