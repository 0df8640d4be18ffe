# qelext_add_test(name): builds tests/<name>.cpp against the support library and registers it.
# Tests run in the folder that holds the plug-in, the scripted client and themselves, so the loader
# finds the libraries beside them, as it finds them beside a host.
function(qelext_add_test name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE qelext_test_support GTest::gtest_main)
  qelext_warnings(${name})
  if(NOT WIN32 AND NOT APPLE)
    # Like a host, the test process loads the client library itself, even where it calls nothing
    # of it directly; the plug-in then binds to that copy.
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
endfunction()
