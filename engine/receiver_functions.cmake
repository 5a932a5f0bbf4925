#The receiver's self test result and survey status.
list(APPEND ENGINE_RECEIVER_SOURCES receiver_functions.cpp)
    list(APPEND ENGINE_RECEIVER_TESTS receiver_functions_test.cpp)
