# The transports of horalux-sim: a simulated receiver on a pseudo-terminal or
# a TCP port, driven by the system clock on the program's event loop.
list(APPEND SIM_SOURCES sim_stream.cpp sim_pty.cpp sim_tcp.cpp)
list(APPEND SIM_TESTS sim_transport_test.cpp)
# Simulated time interval counters (on the same transports).
list(APPEND SIM_SOURCES sim_counter.cpp)
list(APPEND SIM_TESTS sim_counter_test.cpp)
