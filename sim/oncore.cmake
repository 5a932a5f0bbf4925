# The scenario sky, the receiver factory, the simulated Motorola-protocol
# receivers and the in-process transport.
list(APPEND SIM_SOURCES sim_sky.cpp sim_receiver.cpp sim_oncore.cpp sim_oncore_messages.cpp sim_boot_loader.cpp
     sim_port.cpp)
list(APPEND SIM_TESTS sim_sky_test.cpp sim_oncore_test.cpp sim_port_test.cpp sim_boot_loader_test.cpp)
