# The build refuses an include or a link that runs from a lower layer of the messenger up.

# Includes: a core file may include only the core; a UI-kit file only the core and the kit. Checked before the
# core compiles, and again whenever a file of the core or the kit changes.
set(_tavik_layer_sources "$<FILTER:$<TARGET_PROPERTY:tavik_messenger_core,SOURCES>,EXCLUDE,_autogen/>")
set(_tavik_ui_layer_sources "$<FILTER:$<TARGET_PROPERTY:tavik_messenger_ui,SOURCES>,EXCLUDE,_autogen/>")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layer_sources.cmake CONTENT
  "set(core_sources \"${_tavik_layer_sources}\")\nset(ui_sources \"${_tavik_ui_layer_sources}\")\n")
set(_tavik_layer_stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_includes.stamp)
add_custom_command(OUTPUT ${_tavik_layer_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCES_FILE=${CMAKE_CURRENT_BINARY_DIR}/layer_sources.cmake
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DSTAMP=${_tavik_layer_stamp}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_layer_includes.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/check_layer_includes.cmake ${CMAKE_CURRENT_BINARY_DIR}/layer_sources.cmake
          ${_tavik_layer_sources} ${_tavik_ui_layer_sources}
  COMMENT "Checking that no include runs from the messenger's core or UI kit up"
  VERBATIM COMMAND_EXPAND_LISTS)
add_custom_target(tavik_messenger_layer_includes ALL DEPENDS ${_tavik_layer_stamp})
add_dependencies(tavik_messenger_core tavik_messenger_layer_includes)

# Links: each lower layer, whole, as a shared library that links only what the layer declares and may leave
# no symbol undefined, so that a call into a higher layer fails here. Clang's sanitizer runtimes are not
# linked into shared libraries, which would leave their own symbols undefined: those builds skip it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (TAVIK_SANITIZE OR TAVIK_FUZZ)))
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layer_link_check.cpp
    CONTENT "// The layer's objects are the whole library; this file only gives it a source.\n")
  foreach(_tavik_layer IN ITEMS tavik_messenger_core tavik_messenger_ui)
    add_library(${_tavik_layer}_link_check SHARED ${CMAKE_CURRENT_BINARY_DIR}/layer_link_check.cpp)
    target_link_libraries(${_tavik_layer}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_tavik_layer}>")
    target_link_options(${_tavik_layer}_link_check PRIVATE "LINKER:-z,defs")
    set_target_properties(${_tavik_layer}_link_check PROPERTIES AUTOMOC OFF)
    add_dependencies(tavik_messenger ${_tavik_layer}_link_check)
  endforeach()
endif()
