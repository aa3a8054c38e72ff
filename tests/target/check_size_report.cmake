# The image's size report on made-up symbol tables (read with NM=cat): an image that leaves the
# RAM budget free passes and prints its free RAM; one that leaves less, or links the allocator,
# fails the build.
# Usage: cmake -DREPORT=<size_report.cmake> -DWORK=<scratch dir> -P check_size_report.cmake
file(MAKE_DIRECTORY ${WORK})

# run_case(NAME BSS_END EXTRA_SYMBOLS EXPECT_OK EXPECT_TEXT)
function(run_case name bss_end extra expect_ok expect_text)
  set(elf ${WORK}/${name}.sym)
  file(WRITE ${elf}
    "00012000 A __data_source_end\n20000000 B __stack_bottom\n20001000 B __stack\n"
    "20001000 D __data_start\n20001200 D __data_end\n20001200 B __bss_start\n"
    "${bss_end} B __bss_end\n${extra}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DNM=cat -P ${REPORT}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the report failed:\n${out}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: the report passed:\n${out}")
  endif()
  string(FIND "${out}" "${expect_text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${name}: no \"${expect_text}\" in:\n${out}")
  endif()
endfunction()

# 0x20007000: 4096 bytes free, just the budget.
run_case(at_budget 20007000 "" TRUE "free 4096")
run_case(below_budget 20007008 "" FALSE "leaves 4088 bytes of RAM free")
run_case(roomy 20005000 "" TRUE "free 12288")
run_case(allocator 20005000 "00001234 T malloc\n" FALSE "links the C library's malloc")
message(STATUS "size report: 4 cases passed")
