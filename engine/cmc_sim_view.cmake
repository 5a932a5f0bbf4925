# The engine against the simulated CMC Superstar II.
list(APPEND ENGINE_RECEIVER_TESTS cmc_sim_view_test.cpp)
