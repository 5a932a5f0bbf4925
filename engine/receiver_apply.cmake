# Sending the receiver settings: the apply operations over the hub.
list(APPEND ENGINE_RECEIVER_SOURCES receiver_apply.cpp)
list(APPEND ENGINE_RECEIVER_TESTS receiver_apply_test.cpp)
