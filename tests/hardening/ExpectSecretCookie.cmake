# cmake "-DRUN=program" -DDEFAULT=hex -P ExpectSecretCookie.cmake
# Runs of the cookie probe print cookies that change from run to run, and none is DEFAULT. Wine
# seeds the cookie from its tick count and a process number that it hands out again, so two runs
# in a row on a busy machine can meet (seen once in a CI run); up to four runs, a tenth of a
# second apart, must give two different cookies.
cmake_minimum_required(VERSION 3.25)

set(cookies "")
foreach(run 1 2 3 4)
  if(run GREATER 1)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endif()
  execute_process(COMMAND ${RUN} RESULT_VARIABLE status OUTPUT_VARIABLE cookie ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT cookie MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "The cookie probe failed (status ${status}): ${cookie}${err}")
  endif()
  if(cookie STREQUAL DEFAULT)
    message(FATAL_ERROR "The stack cookie is ${cookie}, the value every image carries in the file.")
  endif()
  list(APPEND cookies ${cookie})
  set(different ${cookies})
  list(REMOVE_DUPLICATES different)
  list(LENGTH different count)
  if(count GREATER 1)
    message(STATUS "Runs had the cookies ${cookies}.")
    return()
  endif()
endforeach()
message(FATAL_ERROR "Four runs had the same stack cookie, ${cookies}.")
