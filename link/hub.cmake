# The receiver hub on the engine thread.
list(APPEND LINK_SOURCES receiver_hub.cpp receiver_hub_send.cpp)
list(APPEND LINK_TESTS receiver_hub_test.cpp)
