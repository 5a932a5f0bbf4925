# The commands that send the receiver settings to each kind of receiver.
list(APPEND RECEIVER_SOURCES receiver_commands.cpp)
list(APPEND RECEIVER_TESTS receiver_commands_test.cpp)
