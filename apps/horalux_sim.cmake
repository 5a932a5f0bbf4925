# horalux-sim: a simulated receiver on a pseudo-terminal or a TCP port.
add_executable(horalux-sim horalux_sim.cpp)
target_link_libraries(horalux-sim PRIVATE horalux_sim)
if(HORALUX_TESTS)
    add_test(NAME horalux_sim_cli
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/horalux_sim_test.sh
                     $<TARGET_FILE:horalux-sim>)
    set_tests_properties(horalux_sim_cli PROPERTIES TIMEOUT 60)
endif()
