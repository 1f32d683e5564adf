# quarn_add_model_description(NAME <image> OUTPUT <file> POINTER_SIZE <4|8>
#                             SOURCES <model sources>... INCLUDES <dirs>...)
#
# For the ARM build: compiles the image's model sources together with the portable
# block and scope code and the description writer with the PC's own C++ compiler,
# runs the result and leaves the description at OUTPUT, as part of the default build.
# Without a PC compiler the description is skipped with a warning.

get_filename_component(QUARN_MODELDESC_DIR "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
get_filename_component(QUARN_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

function(quarn_add_model_description)
    cmake_parse_arguments(D "" "NAME;OUTPUT;POINTER_SIZE" "SOURCES;INCLUDES" ${ARGN})
    find_program(QUARN_PC_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
    if(NOT QUARN_PC_CXX)
        message(WARNING "${D_NAME}: no PC C++ compiler found; the model description is not built")
        return()
    endif()

    file(GLOB block_sources "${QUARN_SOURCE_ROOT}/blocks/*.cpp")
    file(GLOB headers "${QUARN_SOURCE_ROOT}/blocks/*.h" "${QUARN_SOURCE_ROOT}/framework/*.h"
         "${QUARN_MODELDESC_DIR}/*.h")
    foreach(dir IN LISTS D_INCLUDES)
        file(GLOB more "${dir}/*.h")
        list(APPEND headers ${more})
    endforeach()
    set(sources
        ${D_SOURCES}
        ${block_sources}
        "${QUARN_SOURCE_ROOT}/framework/TableStruct.cpp"
        "${QUARN_SOURCE_ROOT}/framework/Scope_Main_Capture.cpp"
        "${QUARN_SOURCE_ROOT}/framework/Scope_Main_Image.cpp"
        "${QUARN_SOURCE_ROOT}/framework/Scope_Main_Trigger.cpp"
        "${QUARN_SOURCE_ROOT}/framework/host/MemoryMap_host.cpp"
        "${QUARN_MODELDESC_DIR}/BlockFields.cpp"
        "${QUARN_MODELDESC_DIR}/ModelDescription.cpp"
        "${QUARN_MODELDESC_DIR}/describe_main.cpp")
    set(include_flags)
    foreach(dir IN LISTS D_INCLUDES
            ITEMS "${QUARN_SOURCE_ROOT}/blocks" "${QUARN_SOURCE_ROOT}/framework"
                  "${QUARN_MODELDESC_DIR}")
        list(APPEND include_flags "-I${dir}")
    endforeach()

    set(tool "${CMAKE_CURRENT_BINARY_DIR}/${D_NAME}_describe")
    add_custom_command(
        OUTPUT ${D_OUTPUT}
        COMMAND ${QUARN_PC_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -no-pie -fno-pie
                ${include_flags} ${sources} -o ${tool} -ldl
        COMMAND ${tool} ${D_OUTPUT} ${D_POINTER_SIZE}
        DEPENDS ${sources} ${headers}
        COMMENT "Model description ${D_OUTPUT}"
        VERBATIM)
    add_custom_target(${D_NAME}_description ALL DEPENDS ${D_OUTPUT})
endfunction()
