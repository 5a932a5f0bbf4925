# The simulated NMEA receivers (Garmin, generic NMEA) and the u-blox timing
# receiver.
list(APPEND SIM_SOURCES sim_nmea.cpp sim_nmea_parts.cpp sim_ublox.cpp sim_ublox_messages.cpp)
list(APPEND SIM_TESTS sim_nmea_test.cpp sim_ublox_test.cpp)
