# Framing and the thread message list.
list(APPEND LINK_SOURCES th_buffer_list.cpp framers.cpp)
list(APPEND LINK_TESTS th_buffer_list_test.cpp framers_test.cpp)
