# cmake "-DRUN=program" -DSTATUS=n -P ExpectOverrunEnds.cmake
# The overrun probe returns from a short copy, and is ended with status STATUS, the stack
# protector's, before it returns from a long one.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${RUN} short RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "returned")
  message(FATAL_ERROR "The overrun probe failed without an overrun (status ${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${RUN} overrun-overrun-overrun-overrun-overrun-overrun-overrun-overrun
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(out MATCHES "returned")
  message(FATAL_ERROR "The overrun probe returned from a function whose stack it overran (status ${status}):\n${out}${err}")
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "The overrun probe ended with status 0 after overrunning its stack:\n${out}${err}")
endif()
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "The overrun probe ended with status ${status}, not ${STATUS}:\n${out}${err}")
endif()
message(STATUS "The overrun ended the process with status ${status}.")
