# The kernel PPS (RFC 2783) 1PPS source.
list(APPEND LINK_SOURCES kernel_pps.cpp)
list(APPEND LINK_TESTS kernel_pps_test.cpp)
