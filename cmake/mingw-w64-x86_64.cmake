# 64-bit Windows: the test programs are built for it because this machine's
# wine64 runs 64-bit Windows programs only.
set(QX_MINGW_ARCH x86_64)
set(QX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
