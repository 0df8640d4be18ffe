# 64-bit Windows with the MinGW-w64 posix-threads compilers; tests run under Wine's 64-bit side.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
