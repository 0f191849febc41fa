# Run by CTest (see KvSuiteTests.cmake): writes LISTING, one add_test per test suite of EXE.
function(kv_list_suite_tests exe listing label source_dir binary_dir)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${exe} --gtest_list_tests failed (${result}):\n${output}${errors}")
  endif()
  set(content "")
  string(REPLACE "\n" ";" lines "${output}")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends in a dot; a typed suite's line adds its
    # type after "#". Its tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([=[${suite}]=] [=[${exe}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${label}]=] ENVIRONMENT "
        "[=[KV_SOURCE_DIR=${source_dir};KV_BINARY_DIR=${binary_dir}]=])\n")
    endif()
  endforeach()
  file(WRITE "${listing}" "${content}")
endfunction()
