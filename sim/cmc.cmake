# The simulated CMC Superstar II timing receiver.
list(APPEND SIM_SOURCES sim_cmc.cpp sim_cmc_messages.cpp)
list(APPEND SIM_TESTS sim_cmc_test.cpp)
