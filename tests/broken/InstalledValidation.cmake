# Installs the component "validate" of BUILD into PREFIX and runs the installed qelext-validate on
# PLUGIN, which lies outside that folder: the installed program must find its own scripted client
# library and pass every case.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component validate --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Installing the component validate of ${BUILD} failed.")
endif()
execute_process(COMMAND ${PREFIX}/validate/qelext-validate ${PLUGIN}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The installed qelext-validate exited with ${status} on ${PLUGIN}.")
endif()
