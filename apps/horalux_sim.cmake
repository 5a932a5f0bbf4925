# horalux-sim: a simulated receiver on a pseudo-terminal or a TCP port.
add_executable(horalux-sim horalux_sim.cpp)
target_link_libraries(horalux-sim PRIVATE horalux_sim)
install(TARGETS horalux-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(HORALUX_TESTS)
    add_test(NAME horalux_sim_cli
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/horalux_sim_test.sh
                     $<TARGET_FILE:horalux-sim>)
    set_tests_properties(horalux_sim_cli PROPERTIES TIMEOUT 60)
endif()

# horaluxd's receiver search over pseudo-terminals, against each simulated
# receiver at several rates and in both formats, then the deep search for
# receivers at rates the normal search does not try.
if(HORALUX_TESTS)
    add_test(NAME horaluxd_search
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/horaluxd_search_test.py
                     $<TARGET_FILE:horaluxd> $<TARGET_FILE:horalux-sim>)
    set_tests_properties(horaluxd_search PROPERTIES TIMEOUT 360)
endif()

# horaluxd keeps its receiver: a receiver that appears after the start, a
# link that comes back (pseudo-terminal and TCP), a stop during the search,
# and a settings file that is a FIFO.
if(HORALUX_TESTS)
    add_test(NAME horaluxd_reliability
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/horaluxd_reliability_test.py
                     $<TARGET_FILE:horaluxd> $<TARGET_FILE:horalux-sim>)
    set_tests_properties(horaluxd_reliability PROPERTIES TIMEOUT 180)
endif()

# horaluxd finds and sets up the simulated CMC Superstar II over
# pseudo-terminals (search at two configured rates, CMC mode, receive-only).
if(HORALUX_TESTS)
    add_test(NAME horaluxd_cmc_search
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/horaluxd_cmc_search_test.py
                     $<TARGET_FILE:horaluxd> $<TARGET_FILE:horalux-sim>)
    set_tests_properties(horaluxd_cmc_search PROPERTIES TIMEOUT 150)
endif()

# horaluxctl send and firmware against horaluxd and the simulated M12+ on a
# pseudo-terminal: the bytes of a manual command and its reply, refused
# firmware files, a whole upload into the simulated boot loader and a
# cancelled one.
if(HORALUX_TESTS)
    add_test(NAME horaluxd_ctl_firmware
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/horaluxd_ctlfw_test.py
                     $<TARGET_FILE:horaluxd> $<TARGET_FILE:horaluxctl> $<TARGET_FILE:horalux-sim>
                     ${PROJECT_SOURCE_DIR}/testdata/firmware/loader-demo_3.80.hex)
    set_tests_properties(horaluxd_ctl_firmware PROPERTIES TIMEOUT 180)
endif()
