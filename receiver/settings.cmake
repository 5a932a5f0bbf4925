# The receiver settings, the timing adjustments and the stored GPS interface
# settings: the models behind their dialogs.
list(APPEND RECEIVER_SOURCES rx_mode_select.cpp timing_dialog.cpp port_dialog.cpp)
list(APPEND RECEIVER_TESTS rx_mode_select_test.cpp timing_dialog_test.cpp port_dialog_test.cpp)
