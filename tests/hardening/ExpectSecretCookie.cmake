# cmake "-DRUN=program" -DDEFAULT=hex -P ExpectSecretCookie.cmake
# Two runs of the cookie probe print two cookies, and neither is DEFAULT.
cmake_minimum_required(VERSION 3.25)

set(cookies "")
foreach(run 1 2)
  execute_process(COMMAND ${RUN} RESULT_VARIABLE status OUTPUT_VARIABLE cookie ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT cookie MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "The cookie probe failed (status ${status}): ${cookie}${err}")
  endif()
  if(cookie STREQUAL DEFAULT)
    message(FATAL_ERROR "The stack cookie is ${cookie}, the value every image carries in the file.")
  endif()
  list(APPEND cookies ${cookie})
endforeach()
list(GET cookies 0 first)
list(GET cookies 1 second)
if(first STREQUAL second)
  message(FATAL_ERROR "Two runs had the same stack cookie, ${first}.")
endif()
message(STATUS "Two runs had the cookies ${first} and ${second}.")
