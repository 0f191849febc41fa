# Sources that include Xlib are compiled alone in a unity build: its macros (None, Status, Bool,
# NoSymbol, ...) would otherwise rename whatever the files after them in a batch declare.
set(KV_UNITY_ALONE_REGEX "#include [<\"](X11/|gdk/gdkx\\.h|platform/x11/)")

# Sources compiled alone for a reason of their own, each with the reason beside it.
set(KV_UNITY_ALONE_FILES)
# Sources that the stub back end builds in as well as the platform library: each stays an object of its
# own in both, so that a program linking both takes one copy of it.
list(APPEND KV_UNITY_ALONE_FILES
  platform/core/Base64.cpp
  platform/core/Cancellation.cpp
  platform/core/PercentDecoding.cpp
  platform/core/WorkQueue.cpp
)
# Desktop tests whose place in a batch would move the application's desktop tests into batches whose
# helpers clash.
list(APPEND KV_UNITY_ALONE_FILES app/shell/LocalDesktopPlannerDesktopTest.cpp app/shell/ChatDrawingDesktopTest.cpp
  app/shell/ChatOrderDesktopTest.cpp)
list(TRANSFORM KV_UNITY_ALONE_FILES PREPEND "${CMAKE_SOURCE_DIR}/")

function(kv_unity_isolate_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
      file(STRINGS "${path}" xlib REGEX "${KV_UNITY_ALONE_REGEX}" LIMIT_COUNT 1)
      if(xlib OR path IN_LIST KV_UNITY_ALONE_FILES)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kv_unity_isolate_directory("${subdir}")
  endforeach()
endfunction()
