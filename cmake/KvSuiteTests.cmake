# Unit tests are registered with CTest one test suite at a time: each suite runs in a process of its
# own, its tests one after the other. A test program here loads about two hundred shared libraries,
# which costs a third of a CPU-second per process on a busy machine, more than most unit tests take;
# one process per test made process start-up most of the unit tier's CPU time.
#
# The suites are listed when CTest runs (the program's own --gtest_list_tests), and listed again only
# after the program was rebuilt.

set(KV_SUITE_TESTS_DISCOVER "${CMAKE_CURRENT_LIST_DIR}/KvSuiteTestsDiscover.cmake")

# kv_add_suite_tests(EXE LABEL): one CTest test per test suite of EXE, labelled LABEL, with the
# source and build folders in its environment.
function(kv_add_suite_tests exe label)
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [=[$<TARGET_FILE:${exe}>]=])
  # Not built in this tree (a sanitizer tree builds some programs only): one test that fails, under
  # the program's label, so that a run selecting that label says so.
  add_test([=[${exe}_NOT_BUILT]=] [=[${exe}_NOT_BUILT]=])
  set_tests_properties([=[${exe}_NOT_BUILT]=] PROPERTIES LABELS [=[${label}]=])
else()
  if(NOT EXISTS [=[${listing}]=] OR [=[$<TARGET_FILE:${exe}>]=] IS_NEWER_THAN [=[${listing}]=])
    include([=[${KV_SUITE_TESTS_DISCOVER}]=])
    kv_list_suite_tests([=[$<TARGET_FILE:${exe}>]=] [=[${listing}]=] [=[${label}]=]
      [=[${CMAKE_SOURCE_DIR}]=] [=[${CMAKE_BINARY_DIR}]=])
  endif()
  include([=[${listing}]=])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
