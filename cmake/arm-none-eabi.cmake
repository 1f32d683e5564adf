# Cross toolchain for the firmware images: Debian's arm-none-eabi GCC with newlib.
#
# Bare metal has no operating system to run a test program on, so CMake's compiler
# checks build a static library instead of linking an executable.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QUARN_ARM_PREFIX arm-none-eabi-)
find_program(CMAKE_C_COMPILER ${QUARN_ARM_PREFIX}gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${QUARN_ARM_PREFIX}g++ REQUIRED)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})
find_program(CMAKE_OBJCOPY ${QUARN_ARM_PREFIX}objcopy REQUIRED)
find_program(CMAKE_OBJDUMP ${QUARN_ARM_PREFIX}objdump REQUIRED)
find_program(CMAKE_SIZE ${QUARN_ARM_PREFIX}size REQUIRED)
find_program(CMAKE_NM ${QUARN_ARM_PREFIX}nm REQUIRED)

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Headers and libraries come from the toolchain's own sysroot, never from the PC.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXECUTABLE_SUFFIX_C .elf)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .elf)
set(CMAKE_EXECUTABLE_SUFFIX_ASM .elf)

include(${CMAKE_CURRENT_LIST_DIR}/cortex-m0.cmake)
