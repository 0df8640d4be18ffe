# The MinGW C++ runtime DLLs that host, plug-in and client library share. They are copied beside
# whatever runs on Windows and installed beside the plug-in, never linked statically.
set(QELEXT_RUNTIME_DLLS "")
# The GCC runtime unwinds with DWARF frames at 32 bits and with Windows' exception tables at 64.
if(MINGW)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(gcc_runtime libgcc_s_seh-1.dll)
  else()
    set(gcc_runtime libgcc_s_dw2-1.dll)
  endif()
  foreach(dll libstdc++-6.dll ${gcc_runtime} libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "Cannot find the MinGW runtime DLL ${dll}; install the MinGW-w64 compilers.")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND QELEXT_RUNTIME_DLLS "${path}")
  endforeach()
endif()
