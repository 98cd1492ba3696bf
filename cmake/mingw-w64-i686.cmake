# 32-bit Windows (the platform Quillet.exe ships for).
set(QX_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
