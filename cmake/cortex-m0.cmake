# Code generation for the STM32F0's Cortex-M0 core, for every object of the ARM build.
#
# -ffunction-sections/-fdata-sections with --gc-sections drop every function and
# object the image never reaches. The C++ runtime features that need a heap, an
# unwinder or a lock (exceptions, RTTI, guarded local statics, atexit lists) are off.
# -fstack-usage, -fcallgraph-info=su and -fdump-tree-optimized leave beside each
# object the frame sizes, the call graph and the function-pointer types of its
# indirect calls, which the stack check of each image reads (tools/stackcheck).

set(QUARN_CPU_FLAGS "-mcpu=cortex-m0 -mthumb -mfloat-abi=soft")
set(QUARN_CODE_FLAGS "-Os -g -ffunction-sections -fdata-sections -fno-common")
set(QUARN_STACK_FLAGS "-fstack-usage -fcallgraph-info=su -fdump-tree-optimized")

set(CMAKE_C_FLAGS_INIT "${QUARN_CPU_FLAGS} ${QUARN_CODE_FLAGS} ${QUARN_STACK_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${QUARN_CPU_FLAGS} ${QUARN_CODE_FLAGS} ${QUARN_STACK_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${QUARN_CPU_FLAGS} -x assembler-with-cpp")

# newlib-nano, no start files (platform/stm32f0 brings its own vector table and reset
# code), and no _sbrk: any use of the heap fails the link instead of growing into
# the stack at run time. Linker warnings are errors like compiler warnings.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${QUARN_CPU_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections -Wl,--fatal-warnings")
