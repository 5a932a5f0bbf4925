# Shared compile settings and helpers for every Horalux target.

add_library(horalux_options INTERFACE)
target_compile_options(horalux_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    -Wimplicit-fallthrough -Wformat=2)
# GCC 12 reports std::optional members as maybe-uninitialized at -O2 where
# they are not (a known false positive); the sanitizer build and the tests
# cover real uninitialised reads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(horalux_options INTERFACE -Wno-maybe-uninitialized)
endif()
if(HORALUX_WERROR)
    target_compile_options(horalux_options INTERFACE -Werror)
endif()
if(HORALUX_SANITIZE)
    target_compile_options(horalux_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(horalux_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(horalux_options INTERFACE ${PROJECT_SOURCE_DIR})

find_package(Threads REQUIRED)

# horalux_library(NAME SOURCES ... DEPS ...)
# One library per folder; DEPS name the lower layers it may use.
function(horalux_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC horalux_options ${ARG_DEPS})
endfunction()

# horalux_test(NAME SOURCES ... DEPS ...)
# A GoogleTest program whose cases are registered with CTest one by one.
function(horalux_test name)
    if(NOT HORALUX_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE horalux_options ${ARG_DEPS} GTest::gtest GTest::gmock
                                          GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        HORALUX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        HORALUX_CORPUS_DIR="${PROJECT_SOURCE_DIR}/testdata/captures")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 120)
endfunction()
