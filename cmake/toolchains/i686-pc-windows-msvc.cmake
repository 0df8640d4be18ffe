# 32-bit Windows with Microsoft's C++ ABI (clang-cl, Microsoft's STL, Wine's runtime).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc.cmake)
