# kv_module(<target> DIR <folder> [DEPS <targets>...])
#
# One library per top-level folder. Every .cpp under the folder belongs to the library except
#   *Test.cpp         unit tests (no display), collected into <target>_tests, ctest label "unit"
#   *DesktopTest.cpp  desktop tests, collected into <target>_desktop_tests, label "desktop";
#                     they run inside scripts/with-desktop
#   main.cpp          program entry points, built by the folder's own CMakeLists
function(kv_module target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  set(lib_sources)
  set(unit_sources)
  set(desktop_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(name "${src}" NAME)
    if(name MATCHES "DesktopTest\\.cpp$")
      list(APPEND desktop_sources "${src}")
    elseif(name MATCHES "Test\\.cpp$")
      list(APPEND unit_sources "${src}")
    elseif(name STREQUAL "main.cpp" OR src MATCHES "/tools/")
      # programs are declared explicitly by their folder
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(unit_sources)
    add_executable(${target}_tests ${unit_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} kv_testsupport ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS unit ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
  if(desktop_sources)
    add_executable(${target}_desktop_tests ${desktop_sources})
    target_link_libraries(${target}_desktop_tests PRIVATE ${target} kv_testsupport ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}_desktop_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS desktop RUN_SERIAL TRUE
                 ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
