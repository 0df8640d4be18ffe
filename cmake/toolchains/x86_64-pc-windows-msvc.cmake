# 64-bit Windows with Microsoft's C++ ABI (clang-cl, Microsoft's STL, Wine's 64-bit runtime).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc.cmake)
