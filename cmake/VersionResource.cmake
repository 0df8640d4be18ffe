# One version for every binary: the project's VERSION, the world a build is for and the commit it
# is built from, in a header of the build tree that the tools print with --version and, on
# Windows, in a version resource in every binary we ship (Explorer's Details tab; Windows
# Installer replaces a versioned file by its version instead of by its date).

# The commit: git's; in a copy without .git, QELEXT_COMMIT of the environment (scripts/kit sets it
# for its second copy); in a tree made by git archive, the one the archive wrote into commit.txt.
set(qelext_commit unknown)
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(qelext_commit "${head}")
    # Configured again after a commit or a checkout, so that the commit told is the one built.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
endif()
if(qelext_commit STREQUAL "unknown" AND "$ENV{QELEXT_COMMIT}" MATCHES "^[0-9a-f]+$")
  set(qelext_commit "$ENV{QELEXT_COMMIT}")
endif()
if(qelext_commit STREQUAL "unknown")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/commit.txt")
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/commit.txt" archived LIMIT_COUNT 1)
  # Unfilled ($Format:...$) outside an archive.
  if(archived MATCHES "^[0-9a-f]+$")
    set(qelext_commit "${archived}")
  endif()
endif()
set(QELEXT_COMMIT "${qelext_commit}")

# The world, as the tools and the kits' READMEs name it.
if(WIN32)
  math(EXPR qelext_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  if(MSVC)
    set(QELEXT_WORLD "${qelext_bits}-bit Windows, Microsoft's C++ runtime")
  else()
    set(QELEXT_WORLD "${qelext_bits}-bit Windows, MinGW's C++ runtime")
  endif()
else()
  string(REPLACE "_" "-" qelext_processor "${CMAKE_SYSTEM_PROCESSOR}")
  set(QELEXT_WORLD "${CMAKE_SYSTEM_NAME} ${qelext_processor}, the GNU C++ runtime")
endif()
set(QELEXT_COPYRIGHT "Copyright 2026 The qelextapi70 developers; Apache-2.0")

# qelext_version: the header QelextVersion.h, for the tools.
set(qelext_version_dir "${PROJECT_BINARY_DIR}/generated/version")
configure_file("${CMAKE_CURRENT_LIST_DIR}/QelextVersion.h.in" "${qelext_version_dir}/QelextVersion.h" @ONLY)
add_library(qelext_version INTERFACE)
target_include_directories(qelext_version INTERFACE "$<BUILD_INTERFACE:${qelext_version_dir}>")

# qelext_version_resource(target DESCRIPTION text): on Windows, the version resource of a binary
# we ship, which says what the file is in DESCRIPTION's few words.
function(qelext_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "qelext_version_resource(${target}) needs a DESCRIPTION of what the file is.")
  endif()
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(QELEXT_FILE_TYPE VFT_APP)
  else()
    set(QELEXT_FILE_TYPE VFT_DLL)
  endif()
  set(QELEXT_FILE_DESCRIPTION "${arg_DESCRIPTION}")
  # The file's name is known once the target's properties are final: at generation.
  set(QELEXT_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(QELEXT_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in" "${rc}.in" @ONLY)
  file(GENERATE OUTPUT "${rc}" INPUT "${rc}.in")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
