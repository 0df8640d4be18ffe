# qelext_add_test(name [NO_MEMCHECK]): builds tests/<name>.cpp against the support library and
# registers it; with QELEXT_MEMCHECK it also registers <name>-memcheck, the same test under
# valgrind's memcheck with full leak checking. NO_MEMCHECK is for tests that replace the
# allocator themselves, which valgrind overrides.
# Tests run in the folder that holds the plug-in, the scripted client and themselves, so the loader
# finds the libraries beside them, as it finds them beside a host.
option(QELEXT_MEMCHECK "Also run the behaviour tests under valgrind memcheck" OFF)
if(QELEXT_MEMCHECK)
  find_program(QELEXT_VALGRIND valgrind REQUIRED)
endif()

function(qelext_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_MEMCHECK" "" "")
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE qelext_test_support GTest::gtest_main)
  qelext_our_target(${name})
  if(NOT WIN32 AND NOT APPLE)
    # Like a host, the test process loads the client library itself, even where it calls nothing
    # of it directly; the plug-in then binds to that copy.
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QELEXT_TEST_DIR})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(QELEXT_MEMCHECK AND NOT arg_NO_MEMCHECK)
    add_test(NAME ${name}-memcheck
      COMMAND ${QELEXT_VALGRIND} --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect
        --errors-for-leak-kinds=definite,indirect --error-exitcode=1 --quiet $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    set_tests_properties(${name}-memcheck PROPERTIES LABELS memcheck)
  endif()
endfunction()
