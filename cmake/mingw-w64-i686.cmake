# 32-bit Windows, the platform Quillet.exe ships for, from Windows XP on.
set(QX_MINGW_ARCH i686)
set(QX_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
