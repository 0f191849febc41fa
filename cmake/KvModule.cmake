# kv_module(<target> DIR <folder> [DEPS <targets>...] [TEST_DEPS <targets>...] [EXCLUDE <subfolders>...])
#
# One library per top-level folder. Every .cpp under the folder belongs to the library except those in
# the EXCLUDE subfolders, which are libraries of their own, and
#   *Test.cpp         unit tests (no display), collected into <target>_tests, ctest label "unit"
#                     ("unit-app" in the application)
#   *DesktopTest.cpp  desktop tests, collected into <target>_desktop_tests, label "desktop";
#                     they run inside scripts/with-desktop
#   main.cpp          program entry points, built by the folder's own CMakeLists
#   fake/, testing/, tests/
#                     fakes, fixtures and test helpers, collected into <target>_testing; only the
#                     test executables link it, never the product library
#
# <target>_testing links the library itself, the testing libraries of its DEPS and the shared test
# support, so a test executable needs nothing else.
# Test code is compiled at -O1 in the optimised trees: its cost is code generation (gtest's macros
# expand into large bodies), which -O1 cuts by about a quarter, while precompiled headers save
# almost nothing there. The product code keeps the tree's own optimisation.
function(kv_test_compile_options target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

function(kv_module target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  set(lib_sources)
  set(testing_sources)
  set(unit_sources)
  set(desktop_sources)
  foreach(src IN LISTS all_sources)
    get_filename_component(name "${src}" NAME)
    file(RELATIVE_PATH relative "${ARG_DIR}" "${src}")
    set(excluded FALSE)
    foreach(folder IN LISTS ARG_EXCLUDE)
      if(relative MATCHES "^${folder}/")
        set(excluded TRUE)
      endif()
    endforeach()
    if(excluded)
      continue()
    endif()
    if(name MATCHES "DesktopTest\\.cpp$")
      list(APPEND desktop_sources "${src}")
    elseif(name MATCHES "Test\\.cpp$")
      list(APPEND unit_sources "${src}")
    elseif(name STREQUAL "main.cpp" OR relative MATCHES "(^|/)tools/")
      # programs are declared explicitly by their folder
    elseif(relative MATCHES "(^|/)(fake|testing|tests)/")
      list(APPEND testing_sources "${src}")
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

  set(testing_deps ${target} kv_testsupport GTest::gtest GTest::gmock)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep}_testing)
      list(APPEND testing_deps ${dep}_testing)
    endif()
  endforeach()
  if(testing_sources)
    add_library(${target}_testing STATIC ${testing_sources})
    kv_test_compile_options(${target}_testing)
    target_link_libraries(${target}_testing PUBLIC ${testing_deps})
  else()
    add_library(${target}_testing INTERFACE)
    target_link_libraries(${target}_testing INTERFACE ${testing_deps})
  endif()

  foreach(kind unit desktop)
    set(sources ${${kind}_sources})
    if(NOT sources)
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe ${target}_tests)
      # The application's unit tests are labelled "unit-app": `ctest -L unit` runs them with the rest,
      # `ctest -L unit -LE unit-app` runs only those of the libraries below the application.
      if(target MATCHES "^kv_(app|integration)")
        set(label unit-app)
      else()
        set(label unit)
      endif()
      set_property(GLOBAL APPEND PROPERTY KV_UNIT_EXECUTABLES ${exe})
    else()
      set(exe ${target}_desktop_tests)
    endif()
    add_executable(${exe} ${sources})
    kv_test_compile_options(${exe})
    target_link_libraries(${exe} PRIVATE ${target}_testing ${ARG_TEST_DEPS} GTest::gtest_main)
    if(kind STREQUAL "unit")
      kv_add_suite_tests(${exe} ${label})
    else()
      # A desktop test starts programs and waits on them: each runs alone, in a process of its own,
      # so that a failed one runs once more without its suite.
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS desktop RUN_SERIAL TRUE
        ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
endfunction()
