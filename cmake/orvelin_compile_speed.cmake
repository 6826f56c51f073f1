# CMAKE_AUTOMOC is on for the whole tree, which gives every target a moc step
# and a mocs_compilation.cpp to compile, even the OpenCV-only ones that have
# nothing for moc. Applied from one place to every library, program and test:
# moc only where Qt is linked.
#
# Precompiled headers were tried here and left out: the headers of one kind
# of target (Qt Widgets, OpenCV, GoogleTest) make a 100-200 MB file that GCC
# reads again for every translation unit, and that system time ate what the
# parsing saved (the libraries, the shell and exam file tests and test_engine
# at -O2: 310 s of CPU with, 318 s without; the whole sanitized build: 716 s
# with, 710 s without).
#
# Unity builds do pay, and the presets turn them on: batches of eight files
# parse those headers once per batch. A clean build of the default preset
# took 400 s of CPU instead of 705 s, the sanitized one 379 s instead of
# 710 s. The price is that file-local names must differ across a target's
# files, which also keeps helpers from being written twice.

# Every target that `target` links, directly or through other targets.
function(_orvelin_link_closure target out_var)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND queue ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# orvelin_compile_speed(<target>): no moc for a target that does not link Qt.
function(orvelin_compile_speed target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  _orvelin_link_closure(${target} closure)
  if(NOT (TARGET Qt6::Core AND Qt6::Core IN_LIST closure))
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# Applies orvelin_compile_speed to every target defined in `dir`.
function(orvelin_compile_speed_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    orvelin_compile_speed(${target})
  endforeach()
endfunction()
