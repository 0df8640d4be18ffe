# cmake -DBUILD=folder -DCONSUMER=folder -DWORK=folder -P CheckPackage.cmake
# Installs the plug-in's component of BUILD into WORK, then configures, builds and runs the
# consumer project against it, as a host's build would use the package.
file(REMOVE_RECURSE "${WORK}")
foreach(step
    "${CMAKE_COMMAND};--install;${BUILD};--prefix;${WORK}/prefix;--component;plugin"
    "${CMAKE_COMMAND};-S;${CONSUMER};-B;${WORK}/build;-G;Ninja;-DCMAKE_PREFIX_PATH=${WORK}/prefix"
    "${CMAKE_COMMAND};--build;${WORK}/build"
    "${WORK}/build/package-consumer")
  execute_process(COMMAND ${step} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} failed:\n${out}${err}")
  endif()
endforeach()
message(STATUS "${out}")
