# Build configurations.
#
# Every build links the layers board, sampling, console and link, plus one form of each thing
# that differs between builds (the forms/ units of cmake/firmware_layers.cmake) and the optional
# layers its units need. A build is chosen by cache options, one per choice:
#
#   SENSORCTL_BUILD          name of the build: its image and simulator land in builds/<name>/
#                            when several are built in one tree
#   SENSORCTL_PACKAGE        TM4C123GH6PM (64-pin QAL3 board), TM4C123GH6PZ (100-pin),
#                            TM4C1290NCPDT (128-pin): the pin map and the instrument ports' pins
#   SENSORCTL_BOARD_REV      revB or revA: the version text and the expander's bit-6 label
#   SENSORCTL_VELOCIMETER    the velocimeter unit and its main-menu key
#   SENSORCTL_BENCHTEST      the spectrometer bench-test unit
#   SENSORCTL_MODULE_BANNER  the pin map's processor-module banner
#   SENSORCTL_TRELVAAN       the Trelvaan console poll (no watchdog feeding)
#   SENSORCTL_PEXORIN        OFF, debug (LEDs on PC6/PC7, no card slot) or release (FRAM unit
#                            without the float record, bus at 400 kHz)
#
# CMakePresets.json names each delivered build once, as a hidden preset "build-<name>" holding
# its choices; the tm4c123-<name> and sim-<name> presets inherit it. With SENSORCTL_EVERY_BUILD
# one tree also builds the firmware of every build-<name> preset, sharing the layers' objects
# (CI does this; see tools/test.sh).

set(SENSORCTL_BUILD "qal3" CACHE STRING "Name of this build configuration")
set(SENSORCTL_PACKAGE "TM4C123GH6PM" CACHE STRING "Processor package")
set_property(CACHE SENSORCTL_PACKAGE PROPERTY STRINGS TM4C123GH6PM TM4C123GH6PZ TM4C1290NCPDT)
set(SENSORCTL_BOARD_REV "revB" CACHE STRING "Board revision")
set_property(CACHE SENSORCTL_BOARD_REV PROPERTY STRINGS revB revA)
option(SENSORCTL_VELOCIMETER "Link the velocimeter unit and its main-menu key" OFF)
option(SENSORCTL_BENCHTEST "Link the spectrometer bench-test unit" OFF)
option(SENSORCTL_MODULE_BANNER "Pin map prints the processor-module banner" OFF)
option(SENSORCTL_TRELVAAN "Trelvaan console poll and spectrometer forms" OFF)
set(SENSORCTL_PEXORIN "OFF" CACHE STRING "Pexorin board form")
set_property(CACHE SENSORCTL_PEXORIN PROPERTY STRINGS OFF debug release)
option(SENSORCTL_EVERY_BUILD "Also build the firmware of every build preset in this tree" OFF)

set(SENSORCTL_CHOICES PACKAGE BOARD_REV VELOCIMETER BENCHTEST MODULE_BANNER TRELVAAN PEXORIN)
set(SENSORCTL_CHOICE_DEFAULT_PACKAGE TM4C123GH6PM)
set(SENSORCTL_CHOICE_DEFAULT_BOARD_REV revB)
set(SENSORCTL_CHOICE_DEFAULT_PEXORIN OFF)
foreach(c VELOCIMETER BENCHTEST MODULE_BANNER TRELVAAN)
  set(SENSORCTL_CHOICE_DEFAULT_${c} OFF)
endforeach()

# sensorctl_units(OUT PACKAGE p BOARD_REV r VELOCIMETER on ...): the units one set of choices
# selects. This is the only place that knows which form serves which choice.
function(sensorctl_units out)
  cmake_parse_arguments(C "" "${SENSORCTL_CHOICES}" "" ${ARGN})
  set(u "")
  if(C_PACKAGE STREQUAL "TM4C123GH6PM")
    list(APPEND u pinmap_64 port_pins_123)
  elseif(C_PACKAGE STREQUAL "TM4C123GH6PZ")
    list(APPEND u pinmap_100 port_pins_123)
  elseif(C_PACKAGE STREQUAL "TM4C1290NCPDT")
    list(APPEND u pinmap_128 port_pins_128)
  else()
    message(FATAL_ERROR "SENSORCTL_PACKAGE: unknown package '${C_PACKAGE}'")
  endif()
  if(C_BOARD_REV STREQUAL "revB")
    list(APPEND u version_revb expander_labels_revb)
  elseif(C_BOARD_REV STREQUAL "revA")
    list(APPEND u version_reva expander_labels_reva)
  else()
    message(FATAL_ERROR "SENSORCTL_BOARD_REV: unknown revision '${C_BOARD_REV}'")
  endif()
  if(C_MODULE_BANNER)
    list(APPEND u pinmap_banner_module)
  else()
    list(APPEND u pinmap_banner_none)
  endif()
  if(C_TRELVAAN)
    list(APPEND u uartrdy_trelvaan spec_console_trelvaan)
  else()
    list(APPEND u uartrdy_polled spec_console_std)
  endif()
  if(C_PEXORIN STREQUAL "debug")
    list(APPEND u board_lines_pexorin_debug fram_float)
  elseif(C_PEXORIN STREQUAL "release")
    list(APPEND u board_lines_qal3 fram_pexorin_release)
  elseif(NOT C_PEXORIN)
    list(APPEND u board_lines_qal3 fram_float)
  else()
    message(FATAL_ERROR "SENSORCTL_PEXORIN: unknown form '${C_PEXORIN}'")
  endif()
  if(C_VELOCIMETER)
    list(APPEND u main_menu_keys_velocimeter port2_ring_velocimeter)
  else()
    list(APPEND u main_menu_keys_none port2_ring_small)
  endif()
  if(C_BENCHTEST)
    list(APPEND u qem_test)
  else()
    list(APPEND u orvo_bench_notices)
  endif()
  set(${out} ${u} PARENT_SCOPE)
endfunction()

# sensorctl_firmware_set(NAME UNITS...): INTERFACE library firmware.NAME with every object of
# the base layers, of the given units and of the optional layers those units belong to.
function(sensorctl_firmware_set name)
  set(layers board sampling console link)
  foreach(unit ${ARGN})
    if(NOT TARGET unit_${unit})
      message(FATAL_ERROR "build ${name}: no unit ${unit} (a forms/${unit}.cpp in some layer)")
    endif()
    get_property(layer GLOBAL PROPERTY SENSORCTL_UNIT_LAYER_${unit})
    list(APPEND layers ${layer})
  endforeach()
  list(REMOVE_DUPLICATES layers)
  add_library(firmware.${name} INTERFACE)
  foreach(layer ${layers})
    target_link_libraries(firmware.${name} INTERFACE ${layer})
    get_property(has_objects GLOBAL PROPERTY SENSORCTL_LAYER_OBJECTS_${layer})
    if(has_objects)
      target_sources(firmware.${name} INTERFACE $<TARGET_OBJECTS:${layer}>)
    endif()
  endforeach()
  foreach(unit ${ARGN})
    target_sources(firmware.${name} INTERFACE $<TARGET_OBJECTS:unit_${unit}>)
  endforeach()
endfunction()

# Reads the build-<name> presets: SENSORCTL_PRESET_BUILDS (names) and, per name,
# SENSORCTL_PRESET_<name>_<CHOICE>.
function(sensorctl_read_build_presets)
  file(READ ${CMAKE_SOURCE_DIR}/CMakePresets.json json)
  string(JSON count LENGTH "${json}" configurePresets)
  math(EXPR last "${count} - 1")
  set(names "")
  foreach(i RANGE ${last})
    string(JSON preset GET "${json}" configurePresets ${i} name)
    if(NOT preset MATCHES "^build-(.+)$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    string(JSON build GET "${json}" configurePresets ${i} cacheVariables SENSORCTL_BUILD)
    if(NOT build STREQUAL name)
      message(FATAL_ERROR "preset ${preset}: SENSORCTL_BUILD must be '${name}'")
    endif()
    list(APPEND names ${name})
    foreach(c ${SENSORCTL_CHOICES})
      string(JSON v ERROR_VARIABLE missing GET "${json}" configurePresets ${i} cacheVariables SENSORCTL_${c})
      if(missing)
        set(v ${SENSORCTL_CHOICE_DEFAULT_${c}})
      endif()
      set(SENSORCTL_PRESET_${name}_${c} ${v} PARENT_SCOPE)
    endforeach()
  endforeach()
  set(SENSORCTL_PRESET_BUILDS ${names} PARENT_SCOPE)
endfunction()

# Defines firmware.<name> for this tree's own build (also as `firmware`), for the main QAL3
# build (which the host tests run against), and with SENSORCTL_EVERY_BUILD for every preset
# build. SENSORCTL_BUILDS lists the names defined, this tree's own first.
function(sensorctl_define_builds)
  set(args "")
  foreach(c ${SENSORCTL_CHOICES})
    list(APPEND args ${c} ${SENSORCTL_${c}})
  endforeach()
  sensorctl_units(units ${args})
  sensorctl_firmware_set(${SENSORCTL_BUILD} ${units})
  add_library(firmware ALIAS firmware.${SENSORCTL_BUILD})
  set(builds ${SENSORCTL_BUILD})
  set_property(GLOBAL PROPERTY SENSORCTL_PACKAGE_${SENSORCTL_BUILD} ${SENSORCTL_PACKAGE})

  sensorctl_read_build_presets()
  foreach(name ${SENSORCTL_PRESET_BUILDS})
    if(name IN_LIST builds)
      continue()
    endif()
    if(NOT SENSORCTL_EVERY_BUILD AND NOT name STREQUAL "qal3")
      continue()
    endif()
    set(args "")
    foreach(c ${SENSORCTL_CHOICES})
      list(APPEND args ${c} ${SENSORCTL_PRESET_${name}_${c}})
    endforeach()
    sensorctl_units(units ${args})
    sensorctl_firmware_set(${name} ${units})
    set_property(GLOBAL PROPERTY SENSORCTL_PACKAGE_${name} ${SENSORCTL_PRESET_${name}_PACKAGE})
    list(APPEND builds ${name})
  endforeach()
  set(SENSORCTL_BUILDS ${builds} PARENT_SCOPE)
endfunction()
