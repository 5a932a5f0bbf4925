# The receiver hub on the engine thread.
list(APPEND LINK_SOURCES receiver_hub.cpp receiver_hub_send.cpp)
list(APPEND LINK_TESTS receiver_hub_test.cpp)
# One driver per receiver family (drivers/).
list(APPEND LINK_SOURCES drivers/receiver_driver.cpp drivers/motorola_driver.cpp
     drivers/family_drivers.cpp)
list(APPEND LINK_TESTS drivers/receiver_driver_test.cpp)
