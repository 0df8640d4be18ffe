# What every target of our own gets: strict warnings (errors with QELEXT_WERROR) and, with
# QELEXT_SANITIZE, AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer that stop at the
# first error, or with QELEXT_TSAN, ThreadSanitizer; with QELEXT_FUZZ (clang), libFuzzer's coverage
# with AddressSanitizer and UndefinedBehaviorSanitizer, optimised. Third-party code keeps its own
# flags.
option(QELEXT_SANITIZE "Build our code with ASan, UBSan and LSan" OFF)
option(QELEXT_TSAN "Build our code with ThreadSanitizer" OFF)
option(QELEXT_FUZZ "Build our code for libFuzzer, and the fuzz targets" OFF)

function(qelext_our_target target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QELEXT_WERROR}>:/WX>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Reproducible binaries from clang-cl and lld-link: no build folder, no time stamp, and the
      # debug information's file named without its folder.
      target_compile_options(${target} PRIVATE /Brepro "/clang:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
      target_link_options(${target} PRIVATE /Brepro /PDBALTPATH:%_PDB%)
      # Sources named relative to the build folder: the names of anonymous namespaces come from
      # the path as given, which no prefix map reaches.
      if(CMAKE_GENERATOR MATCHES "Ninja")
        file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
          "sh;${PROJECT_SOURCE_DIR}/cmake/relative-source.sh;${PROJECT_SOURCE_DIR};${relative}")
      endif()
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual
    $<$<BOOL:${QELEXT_WERROR}>:-Werror>
    # GCC 12 at -O3 reports std::string members of aggregates as maybe uninitialized where they
    # are not; keep the warning, but not as an error.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-error=maybe-uninitialized>)
  if(MINGW)
    # Reproducible Windows binaries: no build folder in debug information, no time stamp in the
    # PE header.
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
    target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
    # A stack protector, its support linked in (libssp.a ahead of the libssp-0.dll the compiler
    # would import), so that no DLL more ships. At 32 bits the images unwind by GCC's own tables
    # and register no exception handler with the system: marked so, the system calls none in them.
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
    target_link_libraries(${target} PRIVATE -l:libssp.a)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_link_options(${target} PRIVATE LINKER:--no-seh)
    endif()
  endif()
  if(QELEXT_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${sanitizers})
    target_link_options(${target} PRIVATE ${sanitizers})
  endif()
  if(QELEXT_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(QELEXT_FUZZ)
    set(fuzzing -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
    target_compile_options(${target} PRIVATE ${fuzzing})
    target_link_options(${target} PRIVATE ${fuzzing})
  endif()
endfunction()

# A program whose entry point is wmain on Windows, so that it takes its command line in UTF-16.
function(qelext_unicode_program target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

# The optimisation the tests' own code goes without in the Windows builds, where close to half of
# its compile time or more goes to it (tests/CMakeLists.txt; trace-format-test.cpp with clang-cl:
# 14 s at /O2, 6 s at /Od).
set(QELEXT_TESTS_UNOPTIMISED "")
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QELEXT_TESTS_UNOPTIMISED $<$<CONFIG:RelWithDebInfo>:-O0>)
elseif(WIN32 AND MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QELEXT_TESTS_UNOPTIMISED $<$<CONFIG:RelWithDebInfo>:/Od>)
endif()

# qelext_built_as_shipped(target... | DIRECTORY): the targets, or those the current directory makes
# from here on, keep the optimisation of what the kits ship: a probe or a copy of shipped code in
# tests/ shows what holds for the kits only when it is built as they are.
function(qelext_built_as_shipped)
  if(NOT QELEXT_TESTS_UNOPTIMISED)
    return()
  endif()
  if(ARGV0 STREQUAL "DIRECTORY")
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options "${QELEXT_TESTS_UNOPTIMISED}")
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options "${QELEXT_TESTS_UNOPTIMISED}")
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()
