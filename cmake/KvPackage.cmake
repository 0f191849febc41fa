# The Debian package, made by scripts/package with CPack from a built tree: the browser and what it
# needs at run time (the launcher and the program, the llama.cpp libraries with their CPU back ends,
# the page scripts), the desktop entry, the icon in the hicolor theme and the AppStream metadata.
# Only install rules and CPack's configuration live here; nothing of it runs in a build, and
# installing does not build everything first: scripts/package builds what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Read by the program too: the updater asks for updates of this package (PackageKitUpdater), and the
# default-browser check compares the desktop entry's id (kevolta.desktop).
set(KV_PACKAGE_NAME kevolta-browser)
set(KV_RELEASE_DATE 2026-12-16) # of PROJECT_VERSION, for the AppStream release list

install(TARGETS kevolta kevolta-main RUNTIME DESTINATION bin)
# The llama.cpp release the program links, with the CPU back ends it loads from beside libllama.
set_target_properties(kevolta-main PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/kevolta")
get_target_property(kv_llama_library kv_llama IMPORTED_LOCATION)
get_filename_component(kv_llama_dir "${kv_llama_library}" DIRECTORY)
file(GLOB kv_llama_backends "${kv_llama_dir}/libggml-cpu-*.so")
install(FILES "${kv_llama_library}" "${kv_llama_dir}/libggml.v0.4.0.so" "${kv_llama_dir}/libggml-base.so"
              ${kv_llama_backends}
        DESTINATION lib/kevolta)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/app/browser/scripts/" DESTINATION share/kevolta/browser-scripts)

install(FILES "${CMAKE_BINARY_DIR}/app/install/kevolta.desktop" DESTINATION share/applications)
configure_file("${CMAKE_SOURCE_DIR}/packaging/com.kevolta.KevoltaBrowser.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/packaging/com.kevolta.KevoltaBrowser.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/com.kevolta.KevoltaBrowser.metainfo.xml" DESTINATION share/metainfo)

# The icon: the drawing itself, and the bitmap sizes drawn from it by the target kv_package_icons.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/kevolta.svg" DESTINATION share/icons/hicolor/scalable/apps)
find_program(KV_RSVG_CONVERT rsvg-convert)
set(kv_icon_outputs)
foreach(side 16 24 32 48 64 128 256 512)
  set(icon "${CMAKE_BINARY_DIR}/packaging/icons/${side}x${side}/apps/kevolta.png")
  add_custom_command(OUTPUT "${icon}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging/icons/${side}x${side}/apps"
    COMMAND "${KV_RSVG_CONVERT}" -w ${side} -h ${side} -o "${icon}" "${CMAKE_SOURCE_DIR}/packaging/kevolta.svg"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/kevolta.svg"
    VERBATIM)
  list(APPEND kv_icon_outputs "${icon}")
  install(FILES "${icon}" DESTINATION share/icons/hicolor/${side}x${side}/apps)
endforeach()
add_custom_target(kv_package_icons DEPENDS ${kv_icon_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KV_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kevolta")
set(CPACK_PACKAGE_CONTACT "Kevolta developers <kevolta@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Web browser with a built-in agent")
set(CPACK_PACKAGE_DESCRIPTION "A desktop web browser whose agent carries out tasks typed or spoken into a chat beside the page, in the tab and in other desktop applications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# The libraries' packages come from the programs themselves; the private llama.cpp libraries are ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/kevolta)
# What the program starts or reads at run time without linking it: the web process sandbox, the
# text recognition and speech data, the voice and the recorder's GStreamer elements, and the
# accessibility bus the agent reads pages and windows through.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bubblewrap, xdg-dbus-proxy, tesseract-ocr-eng, pocketsphinx-en-us, espeak-ng-data, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, at-spi2-core")
# A Secret Service keeps the model's key and the sign-in; without one they last only the session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_PROVIDES "www-browser")
# gzip: a third of the time xz takes, for a package that is made in a test too.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
