# CLI11, nlohmann/json and valijson (the trace's schema) for the tools. A native build takes them from its package manager
# (Debian's packages, or vcpkg on Windows); the cross builds for Windows take Debian's headers by
# their own include folders alone, since the whole system include folder would shadow the Windows
# headers.
# Included once per build; the targets are global, so that every folder sees them.
include_guard(GLOBAL)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(valijson CONFIG REQUIRED)
  set_target_properties(CLI11::CLI11 nlohmann_json::nlohmann_json valijson PROPERTIES IMPORTED_GLOBAL TRUE)
  return()
endif()

set(header_only "${PROJECT_BINARY_DIR}/header-only")
file(MAKE_DIRECTORY "${header_only}")
foreach(folder CLI nlohmann valijson)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing; run scripts/install-deps.")
  endif()
  file(CREATE_LINK "/usr/include/${folder}" "${header_only}/${folder}" SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE "${header_only}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${header_only}")
add_library(valijson INTERFACE IMPORTED GLOBAL)
target_include_directories(valijson SYSTEM INTERFACE "${header_only}")
