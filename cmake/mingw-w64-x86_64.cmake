# 64-bit Windows; its tests run under Wine: CTest starts each test program through it.
set(TARVELO_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
