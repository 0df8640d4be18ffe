# cmake -DHOST=... -DVALIDATE=... -DCLIENT_NAME=... -DRECORD_CLIENT=... -DRECORD_PLUGIN=...
#   -DVENDOR=... -DPLUGIN=... [-DBROKEN=<plug-ins> -DSAYS=<texts>] [-DFORK=ON]
#   [-DUSUAL_VALIDATE=... -DUSUAL_PLUGIN=...] [-DOTHER_SIZE_BUILD=... -DOTHER_SIZE_RUNTIME=... -DOTHER_SIZE_KIT=...]
#   [-DSCHEMA_CHECK=<command>] -DSETTINGS=<folder>
#   -DRUNTIME=... -DWORK=... -P RecordThroughAHost.cmake
# Deploys the recorders in front of PLUGIN and the client library VENDOR as an integrator does,
# records sessions of the test host as hosts run (ending its object while the process exits,
# keeping it, on two threads, forked on Linux, several at once with one trace setting, set by
# qelext-trace.ini files as Windows editors save them, changing its folder before its first call),
# and replays them: against PLUGIN every one must reproduce; the first must diverge against each
# of BROKEN with the text of SAYS in the report, and reproduce with USUAL_VALIDATE against
# USUAL_PLUGIN (another build's). A 64-bit build names the 32-bit build of its world
# (OTHER_SIZE_BUILD, whose C++ runtime and record kit are OTHER_SIZE_RUNTIME and OTHER_SIZE_KIT):
# that build's qelext-validate and plug-in replay the traces too, and behind the recorders its
# plug-in is refused, naming that kit. No trace may hold the key or share a file with another,
# and every trace passes SCHEMA_CHECK. HOST and VALIDATE are commands, with their emulator.
cmake_policy(VERSION 3.25)
if(OTHER_SIZE_BUILD)
  # HOST's emulator runs the other size's programs too.
  set(USUAL_VALIDATE ${HOST})
  list(POP_BACK USUAL_VALIDATE)
  list(APPEND USUAL_VALIDATE "${OTHER_SIZE_BUILD}/tests/qelext-validate.exe")
  set(USUAL_PLUGIN "${OTHER_SIZE_BUILD}/bin/qelextapi70.dll")
  if(NOT EXISTS "${USUAL_PLUGIN}")
    message(FATAL_ERROR "${USUAL_PLUGIN} is missing; build and test the 32-bit preset of this world first (scripts/test does).")
  endif()
endif()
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
# The host answered both operations, and its recorders said which file they wrote.
function(expect_answered what status out err made)
  string(REPLACE "\r" "" err "${err}")
  # Under Wine the folder of a trace named by qelext-trace.ini is the Windows path of WORK.
  get_filename_component(name "${made}" NAME)
  string(REGEX MATCH "qelext recorders: tracing to [^\n]*[/\\]${name}\n" said "${err}")
  if(NOT status EQUAL 0 OR NOT out MATCHES "hasLayoutActuals: " OR NOT out MATCHES "checkInDesign: succeeded")
    message(FATAL_ERROR "The host ${what} through the recorders exited with ${status} instead of answering both operations: ${out}${err}")
  endif()
  if(made AND NOT said)
    message(FATAL_ERROR "The recorders of the host ${what} did not say that they trace to ${made}: ${err}")
  endif()
endfunction()
# The trace exists and holds no key but its placeholder; it joins the traces replayed below.
function(expect_trace trace)
  if(NOT EXISTS "${trace}")
    message(FATAL_ERROR "The recorders wrote no trace at ${trace}.")
  endif()
  file(READ "${trace}" text)
  string(FIND "${text}" "${key}" leak)
  if(NOT leak EQUAL -1 OR NOT text MATCHES "<session-key-1>")
    message(FATAL_ERROR "The trace ${trace} holds the key, or no placeholder of it.")
  endif()
  list(APPEND traces "${trace}")
  set(traces "${traces}" PARENT_SCOPE)
endfunction()
# Records one session of the host, run with the arguments after the trace's path, into that trace
# (named by MADE when the recorders are to take the next free name after it).
function(record_session trace)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MADE" "")
  set(made "${trace}")
  if(arg_MADE)
    set(made "${arg_MADE}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE=${trace}" "TVX_SESSION_KEY=${key}"
      ${HOST} ${arg_UNPARSED_ARGUMENTS} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  message("${out}${err}")
  expect_answered("${arg_UNPARSED_ARGUMENTS}" "${status}" "${out}" "${err}" "${made}")
  expect_trace("${made}")
  set(traces "${traces}" PARENT_SCOPE)
endfunction()
set(traces "")
set(trace "${WORK}/session.jsonl")
record_session("${trace}")
file(READ "${trace}" text)
if(NOT text MATCHES "\\{\"host\":\"delete\",\"object\":1,\"phase\":\"end\",")
  message(FATAL_ERROR "The trace ${trace} does not show the host's object deleted.")
endif()
# A host that ends the plug-in's object and library while the process exits, after the recorders'
# other static objects are gone; one that never ends them; one that runs two objects on two threads.
record_session("${WORK}/at-exit.jsonl" --at-exit)
record_session("${WORK}/keep.jsonl" --keep)
set(threads "${WORK}/threads.jsonl")
record_session("${threads}" --threads)
file(READ "${threads}" text)
if(NOT text MATCHES "\"thread\":2")
  message(FATAL_ERROR "The trace ${threads} of the host on two threads shows one thread.")
endif()
# A host started again with the same setting keeps the first trace and writes the next free name.
record_session("${trace}" MADE "${WORK}/session.1.jsonl")
if(FORK)
  # A child forked from a recording host writes a file of its own.
  record_session("${WORK}/fork.jsonl" --fork)
  expect_trace("${WORK}/fork.1.jsonl")
  # A host that never loads the client library itself: it arrives as the real plug-in's
  # dependency, from the library path, and the process holds it only locally.
  set(local "${WORK}/local.jsonl")
  set(saved_host "${HOST}")
  set(HOST ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${WORK}" ${saved_host})
  record_session("${local}" --local)
  set(HOST "${saved_host}")
  file(READ "${local}" text)
  if(NOT text MATCHES "\"host\":\"hasLayoutActuals\"")
    message(FATAL_ERROR "The trace ${local} of a host that loads no client library itself lacks the host's operations.")
  endif()
endif()

# Four hosts started at once with one trace setting (a pipeline runs them side by side, each writing
# to a file of its own rather than into the pipe): four files.
set(four "${WORK}/four.jsonl")
set(commands "")
foreach(n 1 2 3 4)
  list(APPEND commands COMMAND sh -c "\"$@\" >\"$0\" 2>&1" "${WORK}/four-${n}.out" ${CMAKE_COMMAND} -E env
    "QELEXT_TRACE=${four}" "TVX_SESSION_KEY=${key}" ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1)
endforeach()
execute_process(${commands} RESULTS_VARIABLE statuses)
foreach(n 1 2 3 4)
  file(READ "${WORK}/four-${n}.out" out)
  list(GET statuses 0 status)
  list(REMOVE_AT statuses 0)
  expect_answered("started with three others" "${status}" "${out}" "${out}" "")
endforeach()
foreach(name four four.1 four.2 four.3)
  expect_trace("${WORK}/${name}.jsonl")
endforeach()

# Where no trace can be made, the host works as without recording and the recorders say why.
function(expect_not_recorded trace says)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE=${trace}" "TVX_SESSION_KEY=${key}"
      ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  expect_answered("with QELEXT_TRACE=${trace}" "${status}" "${out}" "${err}" "")
  string(FIND "${err}" "qelext recorders: cannot create a trace at ${trace}: ${says}; the host runs without recording." at)
  if(at EQUAL -1)
    message(FATAL_ERROR "With QELEXT_TRACE=${trace} the recorders did not say \"${says}\": ${err}")
  endif()
endfunction()
expect_not_recorded("${WORK}/no-such-folder/session.jsonl" "its folder ${WORK}/no-such-folder does not exist")
expect_not_recorded("${WORK}" "${WORK} names a folder, not a file")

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

# A host that changes its folder once the recorders are loaded, before its first call: the relative
# settings are taken from the folder it was started in, and the trace is announced by its full path.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE=moved.jsonl" "TVX_SESSION_KEY=${key}"
    "QELEXT_TRACE_PLUGIN=qelextapi70-recorded${suffix}" "QELEXT_TRACE_CLIENT=${vendor_stem}-vendor${suffix}"
    ${HOST} --elsewhere "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
expect_answered("changing its folder before its first call" "${status}" "${out}" "${err}" "${WORK}/moved.jsonl")
expect_trace("${WORK}/moved.jsonl")

# Without QELEXT_TRACE, a qelext-trace.ini beside the recording client names the trace; a relative
# name lies beside it too, wherever the host runs. It is read as Windows editors save it; one that
# names no trace, and a limit the recorders cannot use, are reported.
function(record_with_settings ini trace says)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QELEXT_TRACE "TVX_SESSION_KEY=${key}" ${ARGN}
      ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    WORKING_DIRECTORY "${WORK}/.." OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  file(REMOVE "${WORK}/qelext-trace.ini")
  set(made "")
  if(trace)
    set(made "${WORK}/${trace}")
  endif()
  expect_answered("with the settings ${ini}" "${status}" "${out}" "${err}" "${made}")
  if(made)
    expect_trace("${made}")
  endif()
  string(FIND "${err}" "${says}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "With the settings ${ini} the recorders did not say \"${says}\": ${err}")
  endif()
  set(traces "${traces}" PARENT_SCOPE)
endfunction()
file(WRITE "${WORK}/qelext-trace.ini" "trace=from-settings.jsonl\r\n")
record_with_settings("trace=from-settings.jsonl" from-settings.jsonl "tracing to")
foreach(saved notepad-utf8-bom notepad-utf16le notepad-utf16be)
  file(COPY_FILE "${SETTINGS}/${saved}.ini" "${WORK}/qelext-trace.ini")
  record_with_settings(${saved}.ini ${saved}.jsonl "tracing to")
endforeach()
file(WRITE "${WORK}/qelext-trace.ini" "[recording]\r\n")
record_with_settings("without a trace line" "" "qelext-trace.ini has no line \"trace = FILE\"")
file(WRITE "${WORK}/qelext-trace.ini" "trace = limited.jsonl\n")
record_with_settings("with QELEXT_TRACE_MAX_MB=abc" limited.jsonl
  "qelext recorders: QELEXT_TRACE_MAX_MB=abc is not a whole number of MiB" QELEXT_TRACE_MAX_MB=abc)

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
foreach(recorded IN LISTS traces)
  expect_reproduced("${VALIDATE}" "${PLUGIN}" "${recorded}")
endforeach()
if(SCHEMA_CHECK)
  execute_process(COMMAND ${SCHEMA_CHECK} ${traces} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The traces recorded here do not all match the published schema.")
  endif()
endif()
if(USUAL_PLUGIN)
  foreach(recorded "${trace}" "${threads}")
    expect_reproduced("${USUAL_VALIDATE}" "${USUAL_PLUGIN}" "${recorded}")
  endforeach()
endif()

if(OTHER_SIZE_BUILD)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "QELEXT_TRACE=${WORK}/other-size.jsonl" "TVX_SESSION_KEY=${key}"
      "QELEXT_TRACE_PLUGIN=${USUAL_PLUGIN}" ${HOST} "${WORK}/${CLIENT_NAME}" "${WORK}/qelextapi70${suffix}" SCH-1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r" "" err "${err}")
  message("${out}${err}")
  string(CONCAT refusal "it is built for 32-bit Windows with ${OTHER_SIZE_RUNTIME}, but this recording plug-in is "
    "built for 64-bit Windows with ${OTHER_SIZE_RUNTIME}; use the recording plug-in of the 32-bit kit, ${OTHER_SIZE_KIT}.")
  string(FIND "${err}" "${refusal}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "The recording plug-in did not refuse the plug-in of the other size, ${USUAL_PLUGIN}, "
      "with \"${refusal}\" (exit ${status}).")
  endif()
endif()
