# quarn_add_firmware(
#     NAME <image>                  e.g. firmware_f051
#     CHIP <f051|f072>
#     LINKER_SCRIPT <file>          the chip's memory layout (platform/stm32f0/linker)
#     BOARD_SOURCES <file>...       the board's frame: main.cpp (its main() is renamed
#                                   firmwareMain on the host), handlers, set-up; the
#                                   shared board frame is added to them
#     MODEL_SOURCES <file>...       the generated model (portable)
#     DESCRIPTION_SOURCES <file>...  the model's description table (PC-only)
#     [STACK_IRQS <handler>[:<priority>]...])  the interrupts the stack check nests on
#                                   the main loop, with their priorities
#                                   (quarn_add_firmware_image)
#
# Declares one firmware image from the folder that calls it:
#   <image>_model     the model, portable, built with the firmware flags
#   <image>_describe  host: writes the model description (OUTPUT POINTER_SIZE)
#   <image>_sim       host: the board frame against the simulator's HAL, an OBJECT
#                     library so that every handler and MSP hook reaches the
#                     executable that links it
#   <image>           ARM (QUARN_CHIP only): the image with its reports, and
#                     <image>.json beside it, written by <image>_describe from a PC
#                     build of the same tree
# Every file named must exist; a missing one fails the configuration.

include(ExternalProject)

function(quarn_add_firmware)
    cmake_parse_arguments(F "" "NAME;CHIP;LINKER_SCRIPT"
                          "BOARD_SOURCES;MODEL_SOURCES;DESCRIPTION_SOURCES;STACK_IRQS" ${ARGN})
    foreach(arg NAME CHIP LINKER_SCRIPT BOARD_SOURCES MODEL_SOURCES DESCRIPTION_SOURCES)
        if(NOT F_${arg})
            message(FATAL_ERROR "quarn_add_firmware: ${arg} missing")
        endif()
    endforeach()
    if(QUARN_ARM AND NOT F_CHIP STREQUAL QUARN_CHIP)
        return()
    endif()
    set(board_sources ${F_BOARD_SOURCES} ${QUARN_BOARD_FRAME_SOURCES})

    add_library(${F_NAME}_model STATIC ${F_MODEL_SOURCES})
    target_include_directories(${F_NAME}_model PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${F_NAME}_model PUBLIC blocks framework)
    quarn_firmware_code(${F_NAME}_model)

    if(QUARN_HOST)
        add_executable(${F_NAME}_describe ${F_DESCRIPTION_SOURCES})
        target_link_libraries(${F_NAME}_describe PRIVATE
            quarn_describe_main ${F_NAME}_model quarn_modeldesc
            # last: the framework asks the memory map before it touches a host address
            framework platform_sim_memory_map)
    endif()

    if(QUARN_HOST AND NOT QUARN_DESCRIBE_ONLY)
        add_library(${F_NAME}_sim OBJECT ${board_sources} ${F_DESCRIPTION_SOURCES})
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/main.cpp
                                    TARGET_DIRECTORY ${F_NAME}_sim
                                    PROPERTIES COMPILE_DEFINITIONS main=firmwareMain)
        target_link_libraries(${F_NAME}_sim PUBLIC
            ${F_NAME}_model firmware_common quarn_modeldesc platform_hal_sim
            platform_hal_chip_${F_CHIP}
            # last: the framework asks the memory map before it touches a host address
            framework platform_sim_memory_map)
        quarn_firmware_code(${F_NAME}_sim)
    endif()

    if(QUARN_ARM)
        quarn_add_firmware_image(
            NAME ${F_NAME}
            CHIP ${F_CHIP}
            LINKER_SCRIPT ${F_LINKER_SCRIPT}
            SOURCES ${board_sources}
            STACK_IRQS ${F_STACK_IRQS}
            POINTER_TARGETS ${PROJECT_SOURCE_DIR}/framework/stack-pointer-targets.txt
            LIBS ${F_NAME}_model firmware_common framework platform_hal_stm32f0
                 platform_hal_chip_${F_CHIP} platform_stm32f0_memory_map)

        # The describer is a host program: a PC build of this same tree, configured
        # for the describers alone, makes it with the flags of every host build.
        find_program(QUARN_PC_CC NAMES gcc cc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        find_program(QUARN_PC_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        set(host_dir ${CMAKE_BINARY_DIR}/host-describe)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        set(describer ${host_dir}/${folder}/${F_NAME}_describe)
        ExternalProject_Add(${F_NAME}_host_describer
            SOURCE_DIR ${PROJECT_SOURCE_DIR}
            BINARY_DIR ${host_dir}
            CMAKE_ARGS -DQUARN_DESCRIBE_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                       -DCMAKE_C_COMPILER=${QUARN_PC_CC} -DCMAKE_CXX_COMPILER=${QUARN_PC_CXX}
            BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target ${F_NAME}_describe
            INSTALL_COMMAND ""
            BUILD_ALWAYS ON
            BUILD_BYPRODUCTS ${describer})
        set(json ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.json)
        add_custom_command(
            OUTPUT ${json}
            COMMAND ${describer} ${json} 4
            DEPENDS ${F_NAME}_host_describer ${describer}
            COMMENT "Model description ${json}"
            VERBATIM)
        add_custom_target(${F_NAME}_description ALL DEPENDS ${json})
    endif()
endfunction()
