# Size report of the image, from the linker's section symbols; fails when the image does not fit.
# Usage: cmake -DELF=<image.elf> -DNM=<nm> -P size_report.cmake
set(FLASH_SIZE 262144)
set(RAM_BASE 0x20000000)
set(RAM_SIZE 32768)

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size report: cannot read the symbols of ${ELF}")
endif()

foreach(name __data_source_end __stack_bottom __stack __data_start __data_end __bss_start __bss_end
             __heap_start __heap_end)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "size report: symbol ${name} missing from ${ELF}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()

math(EXPR flash_used "${__data_source_end}")
math(EXPR stack "${__stack} - ${__stack_bottom}")
math(EXPR data "${__data_end} - ${__data_start}")
math(EXPR bss "${__bss_end} - ${__bss_start}")
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR ram_used "${__heap_end} - ${RAM_BASE}")
math(EXPR flash_pm "${flash_used} * 1000 / ${FLASH_SIZE}")
math(EXPR ram_pm "${ram_used} * 1000 / ${RAM_SIZE}")
math(EXPR flash_pct "${flash_pm} / 10")
math(EXPR flash_dec "${flash_pm} % 10")
math(EXPR ram_pct "${ram_pm} / 10")
math(EXPR ram_dec "${ram_pm} % 10")

get_filename_component(image ${ELF} NAME)
message(STATUS "${image}: flash ${flash_used} / ${FLASH_SIZE} bytes (${flash_pct}.${flash_dec}%)")
message(STATUS "${image}: RAM ${ram_used} / ${RAM_SIZE} bytes (${ram_pct}.${ram_dec}%): "
               "data ${data} + bss ${bss} + stack ${stack} + heap ${heap}")

# An image that does not fit is removed, so the next build links and fails again.
if(flash_used GREATER FLASH_SIZE)
  file(REMOVE ${ELF})
  message(FATAL_ERROR "${image} does not fit in flash: ${flash_used} > ${FLASH_SIZE}")
endif()
if(ram_used GREATER RAM_SIZE)
  file(REMOVE ${ELF})
  message(FATAL_ERROR "${image} does not fit in RAM: ${ram_used} > ${RAM_SIZE}")
endif()
