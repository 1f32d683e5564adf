# Compiler settings shared by every target, and the helpers the subsystem folders use.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Wshadow -Werror)

if(QUARN_HOST)
    # Static objects must sit below 4 GiB: the protocol hands their addresses to the
    # host as 32-bit numbers (table of tables, scope buffer) and reads them back.
    set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
    add_compile_options(-fno-pie)
    add_link_options(-no-pie)
    # Compressed debug sections: the PC builds together take half the disk, which a CI
    # machine with little room needs; debuggers read them as they are.
    add_compile_options(-gz)
    add_link_options(-gz)
endif()

# QUARN_STRAIGHT_PATH, part of QUARN_MODEL_STEP (framework/RamCode.h): -Os lays out a
# function's blocks in source order; in a function as long as the flattened model step
# a conditional branch to a far block then needs a second, unconditional one, and each
# taken branch costs three cycles. -O2's block ordering keeps the straight paths
# straight: the sample interrupt's worst case measured 12 (board A) and 18 (board B)
# cycles less. Only for the model step: the rest of the image keeps its layout. The PC
# builds (clang among their compilers) go without it.
#
# QUARN_PROLOGUE_FIRST, on the sample interrupt's handlers: its first instruction saves
# the registers, so a debugger's breakpoint on the handler stops in the handler's own
# frame, not in the first inlined call (the scheduler would otherwise move a load of
# that call ahead of the register save).
if(QUARN_ARM)
    add_compile_definitions(
        [=[QUARN_STRAIGHT_PATH=__attribute__((optimize("reorder-blocks-algorithm=stc")))]=]
        [=[QUARN_PROLOGUE_FIRST=__attribute__((optimize("no-schedule-insns2")))]=])
endif()

if(QUARN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QUARN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QUARN_FUZZ needs clang (use the host-fuzz preset)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Code that also runs on the chip: no exceptions, no RTTI, on every build.
function(quarn_firmware_code target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# quarn_add_test(NAME n SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable whose cases are registered with ctest one by one.
function(quarn_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT QUARN_BUILD_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# quarn_add_fuzzer(NAME n SOURCES ... [LIBS ...] CORPUS dir [SECONDS s])
# A libFuzzer target plus a ctest entry (label "fuzz") that runs it for a few seconds,
# starting from the checked-in seed corpus. New inputs go to a scratch folder, so the
# seeds in the source tree are never touched.
function(quarn_add_fuzzer)
    cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
    if(NOT QUARN_FUZZ)
        return()
    endif()
    if(NOT F_SECONDS)
        set(F_SECONDS 20)
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus")
    add_test(NAME ${F_NAME}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     $<TARGET_FILE:${F_NAME}> -max_total_time=${F_SECONDS} -timeout=5
                     ${scratch} ${F_CORPUS})
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz)
    file(MAKE_DIRECTORY ${scratch})
endfunction()
