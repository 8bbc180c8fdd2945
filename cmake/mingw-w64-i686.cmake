# 32-bit Windows: built and checked here, not run (Debian's Wine here is 64-bit only).
set(TARVELO_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
