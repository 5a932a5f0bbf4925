# The manual command and manual satellite select dialogs without their
# windows.
list(APPEND RECEIVER_SOURCES manual_commands.cpp)
list(APPEND RECEIVER_TESTS manual_commands_test.cpp)
