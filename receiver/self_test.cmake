# The receiver's own self test and self survey: enable rules, warnings and
# the commands they send.
list(APPEND RECEIVER_SOURCES receiver_self_test.cpp)
list(APPEND RECEIVER_TESTS receiver_self_test_test.cpp)
