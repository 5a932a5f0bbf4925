#Receiver search and initialisation.
list(APPEND ENGINE_RECEIVER_SOURCES receiver_init.cpp)
    list(APPEND ENGINE_RECEIVER_TESTS receiver_init_test.cpp)
