# What the Windows toolchains run their programs with: Wine, in a prefix of the build's own (or the
# one QELEXT_WINE_PREFIX names, which the presets of one size share, so that it is made once),
# quiet, and without the prompts for Mono and Gecko, which no test needs. A 32-bit build keeps a
# 32-bit prefix with Wine's 32-bit server (a 64-bit server would make a fresh prefix a 64-bit
# one); a 64-bit build takes Wine's 64-bit loader and server, whose prefix runs programs of both
# sizes. QELEXT_WINESERVER is the server that the tests keep running.
find_program(QELEXT_WINE NAMES wine REQUIRED)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(QELEXT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT QELEXT_WINE64)
    message(FATAL_ERROR "Wine's 64-bit side is missing (no /usr/lib/wine/wine64); run scripts/install-deps to install wine64.")
  endif()
  set(qelext_wine_loader ${QELEXT_WINE64})
  set(qelext_wine_arch win64)
  find_program(QELEXT_WINESERVER NAMES wineserver64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
else()
  set(qelext_wine_loader ${QELEXT_WINE})
  set(qelext_wine_arch win32)
  find_program(QELEXT_WINESERVER NAMES wineserver32 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
endif()
if(NOT QELEXT_WINE_PREFIX)
  set(QELEXT_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env
    WINEDEBUG=-all
    WINEPREFIX=${QELEXT_WINE_PREFIX}
    WINEARCH=${qelext_wine_arch}
    WINEDLLOVERRIDES=mscoree,mshtml=
  ${qelext_wine_loader})
