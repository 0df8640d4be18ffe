# Windows with Microsoft's C++ ABI, from free parts: Debian's clang-16 in cl mode, lld-link,
# Microsoft's open-source C++ library headers, and Wine's C runtime headers and DLLs
# (msvcp140, vcruntime140, ucrtbase), which also run the tests. scripts/msvc-sysroot assembles the
# headers, import libraries and start-up code into the build folder on the first configure.
# Included by the toolchain file of each size, which sets CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

# try_compile projects read this file again; they inherit the sysroot of the main project, which
# brings it up to date on every configure (a no-op when nothing it is made from changed).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QELEXT_MSVC_SYSROOT)
get_property(qelext_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT qelext_in_try_compile)
  if(NOT QELEXT_MSVC_SYSROOT)
    set(QELEXT_MSVC_SYSROOT "${CMAKE_BINARY_DIR}/msvc-sysroot" CACHE PATH "Sysroot for the MSVC-ABI build")
  endif()
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../../scripts/msvc-sysroot" "${QELEXT_MSVC_SYSROOT}" "${CMAKE_SYSTEM_PROCESSOR}"
    RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    string(STRIP "${problem}" problem)
    message(FATAL_ERROR "${problem}")
  endif()
endif()
set(sysroot "${QELEXT_MSVC_SYSROOT}")
get_filename_component(qelext_msvc_headers "${CMAKE_CURRENT_LIST_DIR}/../../platform/msvc-runtime/include" ABSOLUTE)

# C too: GoogleTest's project enables it, though it compiles no C.
set(CMAKE_C_COMPILER "${sysroot}/bin/clang-cl")
set(CMAKE_C_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER "${sysroot}/bin/clang-cl")
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-pc-windows-msvc)
set(CMAKE_LINKER lld-link-16)
set(CMAKE_AR llvm-lib-16)
set(CMAKE_RC_COMPILER llvm-rc-16)
set(CMAKE_MT llvm-mt-16)
set(CMAKE_OBJDUMP llvm-objdump-16)
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)

# Wine's runtime stands in for Microsoft's, which differs in three ways that the flags take care
# of: thread-safe statics and the vectorised algorithms need Microsoft's static runtime library,
# and the release runtime is the only one. Two switches of Wine's headers give Microsoft's meaning:
# the compiler's own structured-exception intrinsics, and WCHAR as wchar_t.
# The C++ library's headers come before the C runtime's, as on Microsoft's include path.
set(qelext_msvc_common "-fms-compatibility-version=19.38 -DWINE_UNICODE_NATIVE /X -imsvc ${qelext_msvc_headers}")
set(qelext_msvc_runtime "-imsvc ${sysroot}/include/crt -imsvc ${sysroot}/include/windows")
# Control Flow Guard's tables come from the compiler: every object says which of its functions
# an indirect call may reach.
string(APPEND qelext_msvc_common " /guard:cf")
set(CMAKE_C_FLAGS_INIT "${qelext_msvc_common} ${qelext_msvc_runtime}")
set(CMAKE_CXX_FLAGS_INIT "${qelext_msvc_common} -imsvc ${sysroot}/include/stl ${qelext_msvc_runtime} \
/Zc:threadSafeInit- -D_USE_STD_VECTOR_ALGORITHMS=0 -DUSE_COMPILER_EXCEPTIONS")
set(CMAKE_RC_FLAGS_INIT "-I ${sysroot}/include/windows")

# Every module links the start-up library and its load configuration and imports the runtime
# DLLs, and nothing else. Hardened as Microsoft's linker hardens by default (ASLR, at 64 bits with
# the whole address space, and NX), plus Control Flow Guard and, at 32 bits, the table of the
# exception handlers the image registers. Warnings are errors: lld-link only warns when the load
# configuration is missing or malformed, and would ship an image marked as registering no handler.
set(qelext_msvc_hardening "/DYNAMICBASE /NXCOMPAT /guard:cf /WX")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  string(APPEND qelext_msvc_hardening " /SAFESEH")
else()
  string(APPEND qelext_msvc_hardening " /HIGHENTROPYVA")
endif()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "/NODEFAULTLIB /LIBPATH:${sysroot}/lib /MANIFEST:NO ${qelext_msvc_hardening}")
endforeach()
set(qelext_msvc_libraries "qelext_load_config.lib qelext_crt.lib msvcp140.lib vcruntime140.lib ucrtbase.lib kernel32.lib")
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES "${qelext_msvc_libraries}" CACHE STRING "Libraries every module links" FORCE)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/wine-emulator.cmake)
