# What the Windows toolchains run their programs with: Wine, in a prefix of the build's own,
# quiet, and without the prompts for Mono and Gecko, which no test needs.
find_program(QELEXT_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env
    WINEDEBUG=-all
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    WINEDLLOVERRIDES=mscoree,mshtml=
  ${QELEXT_WINE})
