# Start-up code (vector table, reset sequence) and chip memory map of the STM32F0
# images; included by platform/CMakeLists.txt on the ARM build.
#
#   platform_stm32f0_startup     OBJECT, so the vector table is linked into every
#                                image although nothing refers to it by name (an
#                                archive member would be left out); every
#                                quarn_add_firmware_image links it
#   platform_stm32f0_memory_map  memoryIsReadable/memoryIsWritable of framework/MemoryMap.h
#                                for the linked device; the image links it after
#                                the framework
add_library(platform_stm32f0_startup OBJECT ${CMAKE_CURRENT_LIST_DIR}/startup_stm32f0.cpp)
quarn_firmware_code(platform_stm32f0_startup)

add_library(platform_stm32f0_memory_map STATIC ${CMAKE_CURRENT_LIST_DIR}/MemoryMap_stm32f0.cpp)
target_include_directories(platform_stm32f0_memory_map PRIVATE ${PROJECT_SOURCE_DIR}/framework)
quarn_firmware_code(platform_stm32f0_memory_map)

# A tiny image without HAL or framework: start-up, vector table, linker script and the
# size and stack reports can be checked on their own, and on a board it shows that
# the core starts (SysTick counts, see bringup_main.cpp).
if(QUARN_CHIP STREQUAL "f051")
    set(_quarn_bringup_script ${QUARN_LINKER_DIR}/STM32F051R8.ld)
else()
    set(_quarn_bringup_script ${QUARN_LINKER_DIR}/STM32F072RB.ld)
endif()
quarn_add_firmware_image(NAME bringup_${QUARN_CHIP} CHIP ${QUARN_CHIP}
    LINKER_SCRIPT ${_quarn_bringup_script}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/bringup_main.cpp)
