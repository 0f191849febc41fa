# kv_lookup_order(TARGET LIBRARY...): TARGET names these shared libraries first among the libraries it
# needs, in the order given. Each is an imported target or a library file name (a soname such as
# "libc.so.6"); one this machine does not have is left out.
#
# Why the order matters: at start-up the dynamic loader binds every symbol that the program and each
# of its libraries refer to (most of the libraries are linked to bind all their symbols at once) by
# searching the program's libraries in the order the program names them, then the libraries those
# name. A library that refers to its own exported symbols is searched for them in that same order,
# so a library far down the list is paid for on every one of its own lookups. Naming the libraries
# that receive the most lookups first makes each lookup end early. Which libraries receive the most
# is measured, not guessed: LD_DEBUG=bindings LD_DEBUG_OUTPUT=FILE PROGRAM --help, then count the
# "to LIBRARY" of its lines.
#
# Moving a library ahead may change which of two definitions of one symbol a lookup finds first, so a
# library is only named here when the bindings that change are copies of one thing: C++ template
# instances that many libraries carry, and the math functions that both libc and libm export (libm
# stays ahead of libc for them). Compare the "normal symbol" lines of the two runs.
function(kv_lookup_order target)
  set(libraries)
  foreach(library IN LISTS ARGN)
    if(TARGET ${library})
      list(APPEND libraries "$<TARGET_FILE:${library}>")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${library}" variable)
    find_library(KV_LOOKUP_${variable} NAMES "${library}")
    if(KV_LOOKUP_${variable})
      list(APPEND libraries "${KV_LOOKUP_${variable}}")
    endif()
  endforeach()
  # Named whether or not the program refers to them: a library the program only reaches through
  # another one is still searched in the place the program gives it.
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${libraries} "-Wl,--pop-state")
endfunction()
