# Fails when a source file differs from what clang-format makes of it.
# Run as: cmake -DSOURCE_DIR=<repo> -DCLANG_FORMAT=<program> -P CheckFormat.cmake
if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format is not installed (scripts/install-deps installs it)")
endif()
set(folders platform core protocols link receiver timekeeping position services tic logs
            engine sim shell apps bench fuzz tests)
set(files "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND files ${found})
endforeach()
if(NOT files)
    message(STATUS "format: no sources")
    return()
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror ${files}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Some sources are not formatted: run clang-format -i on them")
endif()
list(LENGTH files count)
message(STATUS "format: ${count} files formatted")
