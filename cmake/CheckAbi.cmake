# cmake -DABIDIFF=abidiff -DREFERENCE=file.abi -DLIBRARY=file -P CheckAbi.cmake
# Fails when the library's ABI differs in any way from the reviewed description in REFERENCE.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${ABIDIFF} --no-show-locs ${REFERENCE} ${LIBRARY} RESULT_VARIABLE status OUTPUT_VARIABLE report
  ERROR_VARIABLE problems)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${report}${problems}The ABI of ${LIBRARY} differs from ${REFERENCE} (abidiff status ${status}, "
    "above); if the change is meant, run scripts/update-abi and commit the file with it.")
endif()
message(STATUS "The ABI of ${LIBRARY} matches ${REFERENCE}.")
