# Serial and TCP ports, 1PPS capture, receive and transmit threads.
list(APPEND LINK_SOURCES byte_link.cpp serial_port.cpp tcp_link.cpp pps_capture.cpp gps_port.cpp)
list(APPEND LINK_TESTS serial_port_test.cpp pps_capture_test.cpp gps_port_test.cpp)
