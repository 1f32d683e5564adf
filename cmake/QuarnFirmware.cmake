# quarn_define_board(<board>                e.g. f051: the chip, as the ARM presets name it
#     LINKER_SCRIPT <file>                  the chip's memory layout (platform/stm32f0/linker)
#     BOARD_SOURCES <file>...               the board's frame: main.cpp (its main() is renamed
#                                           firmwareMain on the host), handlers, set-up; the
#                                           shared board frame is added to them
#     [STACK_IRQS <handler>[:<priority>]...])  the interrupts the stack check nests on
#                                           the main loop, with their priorities
#                                           (quarn_add_firmware_image)
#
# Records what every image for the board shares, whatever its model; the calling
# folder is the board's folder (main.h, ...). Declares board_<board>, the board's
# record (board/BoardFacts.h of that folder), which the image, the simulator's
# profile and the image tests read.
#
# quarn_add_firmware(
#     NAME <image>                          e.g. firmware_f051
#     MODEL <file>)                         the model file (modelgen/model.schema.json), from
#                                           which the model's code and description table are
#                                           generated into the build tree; its "board" names
#                                           the board the image is for
#
# Declares one firmware image from the folder that calls it:
#   <image>_model     the model, portable, built with the firmware flags from the
#                     generated Quarn.h and Quarn.cpp (build tree: <image>_model/)
#   <image>_describe  host: writes the model description (OUTPUT POINTER_SIZE)
#   <image>_sim       host: the board frame against the simulator's HAL, an OBJECT
#                     library so that every handler and MSP hook reaches the
#                     executable that links it
#   <image>           ARM (the board's chip only): the image with its reports, and
#                     <image>.json beside it, written by <image>_describe from a PC
#                     build of the same tree
# Every file named must exist; a missing one fails the configuration. A model file
# with a fault fails the build with the generator's messages, and leaves no
# generated file behind.

function(quarn_define_board board)
    cmake_parse_arguments(B "" "LINKER_SCRIPT" "BOARD_SOURCES;STACK_IRQS" ${ARGN})
    foreach(arg LINKER_SCRIPT BOARD_SOURCES)
        if(NOT B_${arg})
            message(FATAL_ERROR "quarn_define_board: ${arg} missing")
        endif()
    endforeach()
    set(sources)
    foreach(source IN LISTS B_BOARD_SOURCES)
        get_filename_component(source "${source}" ABSOLUTE)
        list(APPEND sources ${source})
    endforeach()
    add_library(board_${board} INTERFACE)
    target_include_directories(board_${board} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/board)
    target_link_libraries(board_${board} INTERFACE firmware_board)
    set_property(GLOBAL PROPERTY QUARN_BOARD_${board}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL PROPERTY QUARN_BOARD_${board}_LINKER_SCRIPT ${B_LINKER_SCRIPT})
    set_property(GLOBAL PROPERTY QUARN_BOARD_${board}_SOURCES ${sources})
    set_property(GLOBAL PROPERTY QUARN_BOARD_${board}_STACK_IRQS ${B_STACK_IRQS})
    set_property(GLOBAL APPEND PROPERTY QUARN_BOARDS ${board})
endfunction()

include(ExternalProject)

# The PC build of this tree that an ARM build makes inside its own build folder: the
# model generator and every image's describer, with the flags of every host build.
function(_quarn_host_tools out_dir)
    set(host_dir ${CMAKE_BINARY_DIR}/host-describe)
    set(${out_dir} ${host_dir} PARENT_SCOPE)
    if(TARGET quarn_host_tools)
        return()
    endif()
    find_program(QUARN_PC_CC NAMES gcc cc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    find_program(QUARN_PC_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    ExternalProject_Add(quarn_host_tools
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${host_dir}
        CMAKE_ARGS -DQUARN_DESCRIBE_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                   -DCMAKE_C_COMPILER=${QUARN_PC_CC} -DCMAKE_CXX_COMPILER=${QUARN_PC_CXX}
        BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${host_dir}/modelgen/quarn_modelgen)
endfunction()

function(quarn_add_firmware)
    cmake_parse_arguments(F "" "NAME;MODEL" "" ${ARGN})
    foreach(arg NAME MODEL)
        if(NOT F_${arg})
            message(FATAL_ERROR "quarn_add_firmware: ${arg} missing")
        endif()
    endforeach()
    # The board comes from the model file; the generator checks the rest of it.
    get_filename_component(model "${F_MODEL}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${model})
    file(READ ${model} model_text)
    string(JSON F_CHIP ERROR_VARIABLE json_error GET "${model_text}" board)
    get_property(boards GLOBAL PROPERTY QUARN_BOARDS)
    if(json_error OR NOT F_CHIP IN_LIST boards)
        message(FATAL_ERROR "${model}: no \"board\" this build knows (one of ${boards})")
    endif()
    if(QUARN_ARM AND NOT F_CHIP STREQUAL QUARN_CHIP)
        return()
    endif()
    get_property(F_BOARD_DIR GLOBAL PROPERTY QUARN_BOARD_${F_CHIP}_DIR)
    get_property(F_LINKER_SCRIPT GLOBAL PROPERTY QUARN_BOARD_${F_CHIP}_LINKER_SCRIPT)
    get_property(F_STACK_IRQS GLOBAL PROPERTY QUARN_BOARD_${F_CHIP}_STACK_IRQS)
    get_property(board_sources GLOBAL PROPERTY QUARN_BOARD_${F_CHIP}_SOURCES)
    list(APPEND board_sources ${QUARN_BOARD_FRAME_SOURCES})

    # The model's code, generated from its model file.
    file(RELATIVE_PATH origin ${PROJECT_SOURCE_DIR} ${model})
    set(code_dir ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_model)
    set(code ${code_dir}/Quarn.h ${code_dir}/Quarn.cpp ${code_dir}/ModelDescription.cpp)
    if(QUARN_HOST)
        set(generator $<TARGET_FILE:quarn_modelgen>)
        set(generator_depends quarn_modelgen)
    else()
        _quarn_host_tools(host_dir)
        set(generator ${host_dir}/modelgen/quarn_modelgen)
        set(generator_depends quarn_host_tools ${generator})
    endif()
    add_custom_command(
        OUTPUT ${code}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${code_dir}
        COMMAND ${generator} --board ${F_CHIP} --image ${F_NAME} --origin ${origin}
                ${model} ${code_dir}
        DEPENDS ${model} ${generator_depends}
        COMMENT "Model code of ${F_NAME} from ${origin}"
        VERBATIM)
    add_custom_target(${F_NAME}_model_code DEPENDS ${code})

    add_library(${F_NAME}_model STATIC ${code_dir}/Quarn.h ${code_dir}/Quarn.cpp)
    # The board frame's headers: a board signal's hook converts it in the model's terms.
    target_include_directories(${F_NAME}_model PUBLIC
        ${code_dir} ${F_BOARD_DIR} ${PROJECT_SOURCE_DIR}/firmware_common)
    # The board's record, for the frame and the model's description alike.
    target_link_libraries(${F_NAME}_model PUBLIC blocks framework board_${F_CHIP})
    set_target_properties(${F_NAME}_model PROPERTIES QUARN_BOARD ${F_CHIP})
    add_dependencies(${F_NAME}_model ${F_NAME}_model_code)
    quarn_firmware_code(${F_NAME}_model)
    set(description_sources ${code_dir}/ModelDescription.cpp)

    if(QUARN_HOST)
        add_executable(${F_NAME}_describe ${description_sources})
        target_link_libraries(${F_NAME}_describe PRIVATE
            quarn_describe_main ${F_NAME}_model quarn_modeldesc
            # last: the framework asks the memory map before it touches a host address
            framework platform_sim_memory_map)
    endif()

    if(QUARN_HOST AND NOT QUARN_DESCRIBE_ONLY)
        add_library(${F_NAME}_sim OBJECT ${board_sources} ${description_sources})
        set_source_files_properties(${F_BOARD_DIR}/main.cpp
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

        # The describer is a host program, from the PC build of this same tree.
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        set(describer ${host_dir}/${folder}/${F_NAME}_describe)
        # Written on every build: the PC build does not tell which describers it remade.
        set(json ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.json)
        add_custom_target(${F_NAME}_description ALL
            COMMAND ${describer} ${json} 4
            DEPENDS quarn_host_tools
            BYPRODUCTS ${json}
            COMMENT "Model description ${json}"
            VERBATIM)
    endif()
endfunction()
