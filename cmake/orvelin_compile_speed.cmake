# Compile-time savings applied to every library, program and test from one
# place, decided by what each target links.
#
# No Qt, no moc: CMAKE_AUTOMOC is on for the whole tree, which would give each
# OpenCV-only target a moc step and an empty translation unit to compile.
#
# Precompiled headers (ORVELIN_PCH). Parsing the Qt, OpenCV and GoogleTest
# headers is most of the cost of a small translation unit, so every target
# precompiles the heavy headers it can see, once per kind of target rather
# than once per target.
#
# A target's kind follows from what it links (Qt Widgets, Qt Core or no Qt;
# OpenCV; GoogleTest). Each kind gets a small object library of its own
# that builds the header with the same usage requirements, hence the same
# definitions and -fPIC setting as its users (GCC ignores a precompiled header
# built with different ones: CMake's -Winvalid-pch says so in the build log).
# Every user of the kind then takes the header with REUSE_FROM.
#
# The header holds only system and library headers, seen before each source.
# A source that forgets to include one of them still compiles here; the fuzz
# build, which compiles the engine and the modes core without precompiled
# headers, and -DORVELIN_PCH=OFF show such a slip.

set(_orvelin_pch_std
  <algorithm> <array> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <functional>
  <memory> <optional> <string> <string_view> <utility> <vector>)
set(_orvelin_pch_opencv <opencv2/core.hpp> <opencv2/imgproc.hpp>)
set(_orvelin_pch_qt_core
  <QByteArray> <QDir> <QFile> <QFileInfo> <QObject> <QPointer> <QString> <QStringList>
  <QTemporaryDir> <QTimer>)
set(_orvelin_pch_qt_widgets
  <QAbstractButton> <QApplication> <QComboBox> <QDialog> <QFormLayout> <QHBoxLayout>
  <QImage> <QLabel> <QLineEdit> <QMessageBox> <QPixmap> <QProgressBar> <QPushButton>
  <QVBoxLayout> <QWidget>)
set(_orvelin_pch_gtest <gtest/gtest.h>)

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

# orvelin_compile_speed(<target>)
# For a C++ library or program: moc only where Qt is linked, and the
# precompiled header of its kind.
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

  get_target_property(precompiled ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT ORVELIN_PCH OR precompiled OR reused)
    return()
  endif()
  set(kind "")
  set(libs "")
  set(headers ${_orvelin_pch_std})
  if(TARGET Qt6::Widgets AND Qt6::Widgets IN_LIST closure)
    string(APPEND kind "_widgets")
    list(APPEND libs Qt6::Widgets)
    list(APPEND headers ${_orvelin_pch_qt_core} ${_orvelin_pch_qt_widgets})
  elseif(TARGET Qt6::Core AND Qt6::Core IN_LIST closure)
    string(APPEND kind "_core")
    list(APPEND libs Qt6::Core)
    list(APPEND headers ${_orvelin_pch_qt_core})
  endif()
  if(orvelin_opencv IN_LIST closure)
    string(APPEND kind "_opencv")
    list(APPEND libs orvelin_opencv)
    list(APPEND headers ${_orvelin_pch_opencv})
  endif()
  if(TARGET GTest::gtest AND GTest::gtest IN_LIST closure)
    string(APPEND kind "_gtest")
    list(APPEND libs GTest::gtest)
    list(APPEND headers ${_orvelin_pch_gtest})
  endif()
  # Qt Test stays out: it defines QT_TESTCASE_BUILDDIR per folder, and GCC
  # refuses a precompiled header made under another value of a macro. Its
  # other definitions do not touch the headers above, so its users share the
  # header of their kind.

  set(donor orvelin_pch${kind})
  if(NOT TARGET ${donor})
    set(stub "${CMAKE_BINARY_DIR}/orvelin_pch/${donor}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// Carrier of a precompiled header; no code.\n")
    endif()
    add_library(${donor} OBJECT EXCLUDE_FROM_ALL "${stub}")
    target_link_libraries(${donor} PRIVATE ${libs})
    set_target_properties(${donor} PROPERTIES AUTOMOC OFF)
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Applies orvelin_compile_speed to every target defined in `dir`.
function(orvelin_compile_speed_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    orvelin_compile_speed(${target})
  endforeach()
endfunction()
