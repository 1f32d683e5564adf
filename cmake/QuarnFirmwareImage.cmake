# Firmware images for the ARM build.
#
# quarn_add_firmware_image(
#     NAME <target>                 e.g. firmware_f051; the image is <target>.elf
#     CHIP <f051|f072>              device the image is linked for; an image for
#                                   another chip than the build's QUARN_CHIP is
#                                   skipped (one image per ARM preset)
#     LINKER_SCRIPT <file>          memory layout of that device (platform/stm32f0/linker
#                                   is on the linker's search path for its INCLUDE)
#     SOURCES <file>...             the image's own sources (main, handlers, ...)
#     [LIBS <target>...]            libraries linked privately (framework, HAL, model)
#     [STACK_IRQS <handler>[:<priority>]...]  interrupt handlers that can be active on
#                                   top of the main loop, each with the priority the
#                                   image configures for it (handlers of one priority
#                                   cannot pre-empt each other); default: the sample
#                                   interrupt ADC1_COMP_IRQHandler, SysTick_Handler and
#                                   HardFault_Handler, each a level of its own
#     [POINTER_TARGETS <file>...]   tables of what the calls through pointers reach
#                                   beyond their type (tools/stackcheck, rule 2)
#     [OPENOCD_TARGET <cfg>])       OpenOCD target script, default target/stm32f0x.cfg
#
# Makes <target>.elf (with the start-up code and vector table of platform/stm32f0
# linked in), <target>.hex, <target>.bin and <target>.map beside it, and on every
# build prints the size report and runs the stack check (tools/stackcheck), which
# fails the build when the worst-case stack of the main loop with the interrupts
# nested on it does not fit into the RAM the image leaves for the stack.
#
# Adds, outside the default build:
#   flash-<target>         program over an ST-LINK with OpenOCD, verify, reset
#   flash-stlink-<target>  the same with st-flash (stlink-tools)
#   debug-<target>         GDB on the image, OpenOCD started by GDB through a pipe
#
# Does nothing on the host build, so callers may call it unconditionally.

if(QUARN_ARM)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

set(QUARN_STACKCHECK "${CMAKE_CURRENT_LIST_DIR}/../tools/stackcheck/stackcheck.py")
get_filename_component(QUARN_STACKCHECK "${QUARN_STACKCHECK}" ABSOLUTE)

get_filename_component(QUARN_LINKER_DIR "${CMAKE_CURRENT_LIST_DIR}/../platform/stm32f0/linker"
                       ABSOLUTE)

function(quarn_add_firmware_image)
    cmake_parse_arguments(F "" "NAME;CHIP;LINKER_SCRIPT;OPENOCD_TARGET"
                          "SOURCES;LIBS;STACK_IRQS;POINTER_TARGETS" ${ARGN})
    if(NOT QUARN_ARM)
        return()
    endif()
    if(NOT F_NAME OR NOT F_LINKER_SCRIPT OR NOT F_SOURCES)
        message(FATAL_ERROR "quarn_add_firmware_image needs NAME, LINKER_SCRIPT and SOURCES")
    endif()
    if(NOT F_CHIP MATCHES "^(f051|f072)$")
        message(FATAL_ERROR "quarn_add_firmware_image(${F_NAME}): CHIP must be f051 or f072")
    endif()
    if(NOT F_CHIP STREQUAL QUARN_CHIP)
        return()
    endif()
    if(NOT TARGET platform_stm32f0_startup)
        message(FATAL_ERROR "quarn_add_firmware_image(${F_NAME}): platform_stm32f0_startup "
                            "is not defined; add_subdirectory(platform) must come first")
    endif()
    if(NOT F_STACK_IRQS)
        set(F_STACK_IRQS ADC1_COMP_IRQHandler SysTick_Handler HardFault_Handler)
    endif()
    if(NOT F_OPENOCD_TARGET)
        set(F_OPENOCD_TARGET target/stm32f0x.cfg)
    endif()
    get_filename_component(script "${F_LINKER_SCRIPT}" ABSOLUTE)

    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} platform_stm32f0_startup)
    quarn_firmware_code(${F_NAME})
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}")
    target_link_options(${F_NAME} PRIVATE
        "-T${script}" "-L${QUARN_LINKER_DIR}" "-Wl,-Map=${out}.map,--cref")
    set_target_properties(${F_NAME} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        LINK_DEPENDS "${script};${QUARN_LINKER_DIR}/stm32f0_sections.ld")

    add_custom_command(TARGET ${F_NAME} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${F_NAME}> ${out}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${F_NAME}> ${out}.bin
        BYPRODUCTS ${out}.hex ${out}.bin ${out}.map
        VERBATIM)

    # A target without outputs runs on every build, so the report shows on every build
    # and a failed check keeps failing until it is fixed.
    set(irq_args)
    foreach(irq IN LISTS F_STACK_IRQS)
        list(APPEND irq_args --irq ${irq})
    endforeach()
    set(pointer_args)
    foreach(table IN LISTS F_POINTER_TARGETS)
        get_filename_component(table "${table}" ABSOLUTE)
        list(APPEND pointer_args --pointer-targets ${table})
    endforeach()
    add_custom_target(${F_NAME}-report ALL
        COMMAND Python3::Interpreter ${QUARN_STACKCHECK}
                --elf $<TARGET_FILE:${F_NAME}> --map ${out}.map
                --objdump ${CMAKE_OBJDUMP} --thread Reset_Handler ${irq_args}
                ${pointer_args} --report ${out}.stack.txt
        DEPENDS ${F_NAME} ${F_POINTER_TARGETS}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        COMMENT "Size and stack report of ${F_NAME}"
        VERBATIM)

    find_program(QUARN_OPENOCD openocd)
    find_program(QUARN_ST_FLASH st-flash)
    find_program(QUARN_GDB NAMES gdb-multiarch arm-none-eabi-gdb)
    set(openocd_args -f interface/stlink.cfg -f ${F_OPENOCD_TARGET})
    if(QUARN_OPENOCD)
        add_custom_target(flash-${F_NAME}
            COMMAND ${QUARN_OPENOCD} ${openocd_args}
                    -c "program $<TARGET_FILE:${F_NAME}> verify reset exit"
            DEPENDS ${F_NAME} USES_TERMINAL VERBATIM)
    else()
        _quarn_missing_tool(flash-${F_NAME} openocd openocd)
    endif()
    if(QUARN_ST_FLASH)
        add_custom_target(flash-stlink-${F_NAME}
            COMMAND ${QUARN_ST_FLASH} --reset write ${out}.bin 0x08000000
            DEPENDS ${F_NAME} USES_TERMINAL VERBATIM)
    else()
        _quarn_missing_tool(flash-stlink-${F_NAME} st-flash stlink-tools)
    endif()
    if(QUARN_GDB AND QUARN_OPENOCD)
        list(JOIN openocd_args " " openocd_line)
        add_custom_target(debug-${F_NAME}
            COMMAND ${QUARN_GDB} $<TARGET_FILE:${F_NAME}>
                    -ex "target extended-remote | ${QUARN_OPENOCD} -c \"gdb_port pipe\" ${openocd_line}"
                    -ex "monitor reset halt" -ex "load" -ex "break main" -ex "continue"
            DEPENDS ${F_NAME} USES_TERMINAL VERBATIM)
    else()
        _quarn_missing_tool(debug-${F_NAME} "gdb-multiarch and openocd" "gdb-multiarch openocd")
    endif()
endfunction()

# A stand-in target that explains which Debian package to install.
function(_quarn_missing_tool target tool package)
    add_custom_target(${target}
        COMMAND ${CMAKE_COMMAND} -E echo "${target}: ${tool} not found; apt-get install ${package}"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endfunction()
