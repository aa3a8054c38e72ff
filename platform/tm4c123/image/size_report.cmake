# Size report of the image, from the linker's section symbols. Fails when the image does not fit
# its flash, when less than the RAM budget stays free beyond the stack, or when it links the C
# library's allocator (the firmware has no heap).
# Usage: cmake -DELF=<image.elf> -DNM=<nm> -P size_report.cmake
set(FLASH_SIZE 262144)
set(RAM_BASE 0x20000000)
set(RAM_SIZE 32768)
# RAM that must stay free besides the 4 KiB stack: room for what is still to come.
set(RAM_SPARE_MIN 4096)

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: cannot read the symbols of ${ELF}")
endif()

foreach(name __data_source_end __stack_bottom __stack __data_start __data_end __bss_start __bss_end)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "size report: symbol ${name} missing from ${ELF}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()

math(EXPR flash_used "${__data_source_end}")
math(EXPR stack "${__stack} - ${__stack_bottom}")
math(EXPR data "${__data_end} - ${__data_start}")
math(EXPR bss "${__bss_end} - ${__bss_start}")
math(EXPR ram_used "${__bss_end} - ${RAM_BASE}")
math(EXPR ram_free "${RAM_SIZE} - ${ram_used}")
math(EXPR flash_pm "${flash_used} * 1000 / ${FLASH_SIZE}")
math(EXPR ram_pm "${ram_used} * 1000 / ${RAM_SIZE}")
math(EXPR flash_pct "${flash_pm} / 10")
math(EXPR flash_dec "${flash_pm} % 10")
math(EXPR ram_pct "${ram_pm} / 10")
math(EXPR ram_dec "${ram_pm} % 10")

get_filename_component(image ${ELF} NAME)
if(BUILD)
  set(image "${BUILD}/${image}")
endif()
message(STATUS "${image}: flash ${flash_used} / ${FLASH_SIZE} bytes (${flash_pct}.${flash_dec}%)")
message(STATUS "${image}: RAM ${ram_used} / ${RAM_SIZE} bytes (${ram_pct}.${ram_dec}%): "
               "data ${data} + bss ${bss} + stack ${stack}; free ${ram_free} "
               "(at least ${RAM_SPARE_MIN} must stay free)")

# An image that fails is removed, so the next build links and fails again.
if(flash_used GREATER FLASH_SIZE)
  file(REMOVE ${ELF})
  message(FATAL_ERROR "${image} does not fit in flash: ${flash_used} > ${FLASH_SIZE}")
endif()
if(ram_free LESS RAM_SPARE_MIN)
  file(REMOVE ${ELF})
  message(FATAL_ERROR "${image} leaves ${ram_free} bytes of RAM free beyond its ${stack}-byte stack; "
                      "the budget is at least ${RAM_SPARE_MIN}: keep large arrays const (in flash)")
endif()
if(symbols MATCHES "[0-9a-fA-F]+ [Tt] (malloc|sbrk)\n")
  file(REMOVE ${ELF})
  message(FATAL_ERROR "${image} links the C library's ${CMAKE_MATCH_1}: the firmware has no heap")
endif()
