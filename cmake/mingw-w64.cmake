# Cross build for Windows with Debian's mingw-w64 compilers. Not used on its
# own: cmake/mingw-w64-i686.cmake and cmake/mingw-w64-x86_64.cmake set
# QX_MINGW_ARCH and include this file.
#
# The "-posix" compiler variants are used because their C++ runtime has
# std::thread, std::mutex and friends (on top of winpthreads); the "-win32"
# variants of this GCC version lack them. Everything is linked statically, so
# the executables need no DLL beyond those that come with Windows.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QX_MINGW_ARCH})

set(QX_MINGW_TRIPLE ${QX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${QX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release executable ships without its symbol table.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
