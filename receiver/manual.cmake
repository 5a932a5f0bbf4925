# The manual command and manual satellite select dialogs without their
# windows.
list(APPEND RECEIVER_SOURCES manual_commands.cpp manual_command_link.cpp)
list(APPEND RECEIVER_TESTS manual_commands_test.cpp)
# Firmware images for the processor's boot loader and the u-blox engine.
list(APPEND RECEIVER_SOURCES firmware_image.cpp)
list(APPEND RECEIVER_TESTS firmware_image_test.cpp)
# The upload through the processor's boot loader.
list(APPEND RECEIVER_SOURCES firmware_upload.cpp firmware_upload_link.cpp)
list(APPEND RECEIVER_TESTS firmware_upload_test.cpp)
# The u-blox engine's identification and verification before an update.
list(APPEND RECEIVER_SOURCES engine_firmware.cpp)
list(APPEND RECEIVER_TESTS engine_firmware_test.cpp)
