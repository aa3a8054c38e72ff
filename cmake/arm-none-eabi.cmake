# Cross toolchain for the TM4C123GH6PM (Cortex-M4F): arm-none-eabi-g++ 12 with picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")

# Nothing can be run while configuring: compiler checks build a static library only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(SENSORCTL_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
# _GNU_SOURCE: the same C library declarations (strnlen, strcasecmp, ...) as g++ on Linux, which
# predefines it for the host build.
set(SENSORCTL_COMMON_FLAGS "${SENSORCTL_CPU_FLAGS} --specs=picolibcpp.specs -ffunction-sections -fdata-sections -D_GNU_SOURCE")

set(CMAKE_C_FLAGS_INIT "${SENSORCTL_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SENSORCTL_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${SENSORCTL_CPU_FLAGS}")

# The whole image is built for size; keep the same for every configuration.
foreach(cfg DEBUG RELWITHDEBINFO)
  set(CMAKE_C_FLAGS_${cfg}_INIT "-Os -g")
  set(CMAKE_CXX_FLAGS_${cfg}_INIT "-Os -g")
endforeach()
foreach(cfg RELEASE MINSIZEREL)
  set(CMAKE_C_FLAGS_${cfg}_INIT "-Os -g -DNDEBUG")
  set(CMAKE_CXX_FLAGS_${cfg}_INIT "-Os -g -DNDEBUG")
endforeach()

# printf with double (%f, %e) and long long (%llu) support; it needs no heap.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -DPICOLIBC_DOUBLE_PRINTF_SCANF")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
