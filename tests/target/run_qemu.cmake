# Runs one target test program under QEMU with semihosting (its console text arrives on QEMU's
# standard error). It passes when the program exits with status 0 and its last line is
# "N passed, 0 failed".
# Usage: cmake -DQEMU=<qemu-system-arm> -DELF=<test.elf> -P run_qemu.cmake
execute_process(
  COMMAND ${QEMU} -M mps2-an386 -nographic -monitor none -serial none
          -semihosting-config enable=on,target=native -kernel ${ELF}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 100)
message("${out}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${ELF}: exit status ${rc}")
endif()
if(NOT out MATCHES "(^|\n)[0-9]+ passed, 0 failed\n?$")
  message(FATAL_ERROR "${ELF}: no closing line \"N passed, 0 failed\"")
endif()
