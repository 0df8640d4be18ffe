# cmake -DHOST=... -DVALIDATE=... -DCLIENT_NAME=... -DRECORD_CLIENT=... -DRECORD_PLUGIN=...
#   -DVENDOR=... -DPLUGIN=... [-DBROKEN=<plug-ins> -DSAYS=<texts>]
#   [-DUSUAL_VALIDATE=... -DUSUAL_PLUGIN=...] -DRUNTIME=... -DWORK=... -P RecordThroughAHost.cmake
# Deploys the recorders in front of PLUGIN and the client library VENDOR as an integrator does,
# records one session of the test host and one of the host ending its object while the process
# exits, and replays them: against PLUGIN both must reproduce; the first must diverge against each
# of BROKEN with the text of SAYS in the report, and reproduce with USUAL_VALIDATE against
# USUAL_PLUGIN (another build's). No trace may hold the key. HOST and VALIDATE are commands, with
# their emulator.
cmake_policy(VERSION 3.25)
get_filename_component(suffix "${PLUGIN}" LAST_EXT)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(vendor_stem "${CLIENT_NAME}" NAME_WLE)
file(COPY_FILE "${RECORD_CLIENT}" "${WORK}/${CLIENT_NAME}")
file(COPY_FILE "${VENDOR}" "${WORK}/${vendor_stem}-vendor${suffix}")
file(COPY_FILE "${RECORD_PLUGIN}" "${WORK}/qelextapi70${suffix}")
file(COPY_FILE "${PLUGIN}" "${WORK}/qelextapi70-recorded${suffix}")
foreach(dll IN LISTS RUNTIME)
  file(COPY "${dll}" DESTINATION "${WORK}")
endforeach()

set(key "a-session-key-of-the-recording-test")
# Records one session of the host, run with the arguments after the trace's path, into that trace.
function(record_session trace)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE=${trace}" "TVX_SESSION_KEY=${key}"
      ${HOST} ${ARGN} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  message("${out}${err}")
  if(NOT status EQUAL 0 OR NOT out MATCHES "hasLayoutActuals: " OR NOT out MATCHES "checkInDesign: succeeded")
    message(FATAL_ERROR "The host ${ARGN} through the recorders exited with ${status} instead of answering both operations.")
  endif()
  if(NOT EXISTS "${trace}")
    message(FATAL_ERROR "The recorders wrote no trace at ${trace}.")
  endif()
  file(READ "${trace}" text)
  string(FIND "${text}" "${key}" leak)
  if(NOT leak EQUAL -1 OR NOT text MATCHES "<session-key-1>")
    message(FATAL_ERROR "The trace ${trace} holds the key, or no placeholder of it.")
  endif()
  if(NOT text MATCHES "\\{\"host\":\"delete\",\"object\":1,\"operation\":[0-9]+,\"phase\":\"end\"")
    message(FATAL_ERROR "The trace ${trace} does not show the host's object deleted.")
  endif()
endfunction()
set(trace "${WORK}/session.jsonl")
record_session("${trace}")
# A host that ends the plug-in's object and library while the process exits, after the recorders'
# other static objects are gone.
set(at_exit "${WORK}/at-exit.jsonl")
record_session("${at_exit}" --at-exit)

# A real library missing is refused with a sentence that names it; the real plug-in may be named
# by a path relative to the current folder.
function(expect_refused variable says)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "${variable}=missing${suffix}" "TVX_SESSION_KEY=${key}"
      ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(FIND "${out}${err}" "${says} " at)
  string(FIND "${out}${err}" "missing${suffix} (" named)
  if(NOT status EQUAL 3 OR at EQUAL -1 OR named EQUAL -1)
    message(FATAL_ERROR "With ${variable} naming a missing file the host exited with ${status} and said: ${out}${err}")
  endif()
endfunction()
expect_refused(QELEXT_TRACE_PLUGIN "The recording plug-in found no plug-in at")
expect_refused(QELEXT_TRACE_CLIENT "The recording TVXExtAPI found no client library to forward to at")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE_PLUGIN=qelextapi70-recorded${suffix}"
    "TVX_SESSION_KEY=${key}" ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "checkInDesign: succeeded")
  message(FATAL_ERROR "With QELEXT_TRACE_PLUGIN relative to the current folder the host exited with ${status}: ${out}${err}")
endif()

# Without QELEXT_TRACE, a qelext-trace.ini beside the recording client names the trace; a relative
# name lies beside it too, wherever the host runs.
file(WRITE "${WORK}/qelext-trace.ini" "trace=from-settings.jsonl\r\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QELEXT_TRACE "TVX_SESSION_KEY=${key}"
    ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
  WORKING_DIRECTORY "${WORK}/.." OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE "${WORK}/qelext-trace.ini")
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/from-settings.jsonl")
  message(FATAL_ERROR "The recorders wrote no trace beside qelext-trace.ini (the host exited with ${status}).")
endif()

# Both traces reproduce with VALIDATE against PLUGIN, the first also with USUAL_VALIDATE against
# USUAL_PLUGIN.
function(expect_reproduced validate plugin trace)
  execute_process(COMMAND ${validate} --replay "${trace}" "${plugin}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r" "" out "${out}")
  message("${out}${err}")
  if(NOT status EQUAL 0 OR NOT out MATCHES "Reproduced the session")
    message(FATAL_ERROR "The trace did not reproduce against ${plugin} (exit ${status}).")
  endif()
endfunction()
expect_reproduced("${VALIDATE}" "${PLUGIN}" "${trace}")
expect_reproduced("${VALIDATE}" "${PLUGIN}" "${at_exit}")
if(USUAL_PLUGIN)
  expect_reproduced("${USUAL_VALIDATE}" "${USUAL_PLUGIN}" "${trace}")
endif()

# Diverges against each of BROKEN, with the text of SAYS in the same place in the report.
foreach(plugin says IN ZIP_LISTS BROKEN SAYS)
  execute_process(COMMAND ${VALIDATE} --replay "${trace}" "${plugin}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r" "" out "${out}")
  message("${out}${err}")
  string(FIND "${out}" "${says}" at)
  if(NOT status EQUAL 1 OR at EQUAL -1)
    message(FATAL_ERROR "The trace did not diverge against ${plugin} with \"${says}\" (exit ${status}).")
  endif()
endforeach()
