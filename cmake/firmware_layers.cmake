# sensorctl_firmware_layer(FOLDER LINKS lower targets...)
#
# One firmware folder as an object library named after it. Its sources are the folder's .cpp
# files; its headers are included by path from the repository root ("board/drivers/serial.h").
# A layer sees its own folder and, through the targets it links, the folders below it, and
# nothing else: each layer's include path is a directory in the build tree holding one link to
# its own folder, so an include of a folder above it does not compile.
#
# Files under a forms/ subfolder are not part of the layer: each is a unit of its own, an object
# library named unit_<file name> that sees what its layer sees. A unit is one form of something
# that differs between build configurations (a pin map, the version text, the LED lines); each
# build links exactly one form of each (cmake/build_configurations.cmake).
function(sensorctl_firmware_layer folder)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  set(forms ${sources})
  list(FILTER sources EXCLUDE REGEX "/forms/[^/]+\\.cpp$")
  list(FILTER forms INCLUDE REGEX "/forms/[^/]+\\.cpp$")
  # A folder that holds forms only is an interface target: its units see through it.
  if(sources)
    add_library(${folder} OBJECT ${sources})
    target_include_directories(${folder} PUBLIC ${view})
    target_compile_options(${folder} PRIVATE ${FIRMWARE_WARNINGS})
    target_link_libraries(${folder} PUBLIC ${L_LINKS})
    set_property(GLOBAL PROPERTY SENSORCTL_LAYER_OBJECTS_${folder} ON)
  else()
    add_library(${folder} INTERFACE)
    target_include_directories(${folder} INTERFACE ${view})
    target_link_libraries(${folder} INTERFACE ${L_LINKS})
  endif()
  foreach(f ${forms})
    get_filename_component(unit ${f} NAME_WE)
    if(TARGET unit_${unit})
      message(FATAL_ERROR "two forms named ${unit}: unit names must be unique")
    endif()
    add_library(unit_${unit} OBJECT ${f})
    target_compile_options(unit_${unit} PRIVATE ${FIRMWARE_WARNINGS})
    target_link_libraries(unit_${unit} PUBLIC ${folder})
    set_property(GLOBAL APPEND PROPERTY SENSORCTL_UNITS ${unit})
    set_property(GLOBAL PROPERTY SENSORCTL_UNIT_LAYER_${unit} ${folder})
  endforeach()
  sensorctl_check_layer_includes(${folder})
endfunction()

# Configure-time check of the same rule, so a wrong include is named before anything compiles:
# a layer's files include no folder that the layer does not see. The optional layers come last:
# the pin maps use the board only; the velocimeter unit uses the board, the sampling layer's
# line buffer and the console helpers; the bench-test unit uses the spectrometer driver and the
# float link's prompts.
set(SENSORCTL_LAYER_ORDER board pinmaps sampling console link velocimeter benchtest)
function(sensorctl_check_layer_includes folder)
  list(FIND SENSORCTL_LAYER_ORDER ${folder} rank)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
      list(FIND SENSORCTL_LAYER_ORDER ${CMAKE_MATCH_1} other)
      if(other GREATER rank)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
        message(FATAL_ERROR "${rel} includes ${CMAKE_MATCH_1}/, a layer above ${folder}/: "
                            "declare the call in ${folder}/upcalls.h instead")
      endif()
    endforeach()
  endforeach()
endfunction()
