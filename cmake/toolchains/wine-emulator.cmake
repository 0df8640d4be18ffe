# What the Windows toolchains run their programs with: Wine, in a prefix of the build's own,
# quiet, and without the prompts for Mono and Gecko, which no test needs. A 32-bit build keeps a
# 32-bit prefix, as before there was a 64-bit Wine; a 64-bit build takes Wine's 64-bit loader,
# whose prefix runs programs of both sizes.
find_program(QELEXT_WINE NAMES wine REQUIRED)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(QELEXT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT QELEXT_WINE64)
    message(FATAL_ERROR "Wine's 64-bit side is missing (no /usr/lib/wine/wine64); run scripts/install-deps to install wine64.")
  endif()
  set(qelext_wine_loader ${QELEXT_WINE64})
  set(qelext_wine_arch win64)
else()
  set(qelext_wine_loader ${QELEXT_WINE})
  set(qelext_wine_arch win32)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env
    WINEDEBUG=-all
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEARCH=${qelext_wine_arch}
    WINEDLLOVERRIDES=mscoree,mshtml=
  ${qelext_wine_loader})
