# Layers, lowest first: platform, core, protocols, link and receiver, then
# timekeeping/position/services/tic/logs, engine (the windowless program logic
# that horaluxd and horalux share), shell (Qt), apps.
# Checks that every source file includes only headers of its own folder or of
# the folders below it, and that Qt is included only under shell/.
# Run as: cmake -DSOURCE_DIR=<repo> -P CheckLayering.cmake

# folder -> folders it may include besides itself
set(allowed_platform "")
set(allowed_core "platform")
set(allowed_protocols "core;platform")
set(allowed_link "protocols;core;platform")
# protocols/oncore and its siblings are one layer: they include only core and platform.
set(allowed_receiver "link;protocols;core;platform")
set(mid "receiver;link;protocols;core;platform")
foreach(f timekeeping position services tic logs)
    set(allowed_${f} "${mid}")
endforeach()
set(allowed_sim "link;protocols;core;platform")
set(allowed_engine "sim;timekeeping;position;services;tic;logs;${mid}")
set(below_shell "engine;${allowed_engine}")
set(allowed_shell "${below_shell}")
set(everything "shell;${below_shell}")
set(allowed_apps "${everything}")
set(allowed_bench "${everything}")
set(allowed_fuzz "${everything}")
set(allowed_tests "${everything}")
set(known_folders platform core protocols link receiver timekeeping position services tic logs
                  engine sim shell apps bench fuzz tests)

set(problems "")
foreach(folder IN LISTS known_folders)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
        continue()
    endif()
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(src IN LISTS sources)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${src}")
        file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS includes)
            if(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]*|qt[A-Za-z]*)[/>]")
                if(NOT folder STREQUAL "shell")
                    string(APPEND problems "${rel}: Qt is used only under shell/: ${line}\n")
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
                set(target "${CMAKE_MATCH_1}")
                list(FIND known_folders "${target}" known)
                if(known EQUAL -1 OR target STREQUAL folder)
                    continue()
                endif()
                list(FIND allowed_${folder} "${target}" ok)
                if(ok EQUAL -1)
                    string(APPEND problems "${rel}: ${folder}/ may not include ${target}/: ${line}\n")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

if(problems)
    message(FATAL_ERROR "Layering violations:\n${problems}")
endif()
message(STATUS "layering: every include goes downwards")
