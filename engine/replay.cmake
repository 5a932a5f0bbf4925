# Replaying captures through the framers and decoders (horalux-decode).
horalux_library(horalux_replay
    SOURCES replay.cpp replay_capture.cpp replay_record.cpp
    DEPS horalux_second_record horalux_link horalux_oncore horalux_nmea horalux_ubx horalux_cmc horalux_position horalux_core
         horalux_platform)

if(HORALUX_TESTS)
    find_package(nlohmann_json 3 REQUIRED)
    horalux_test(replay_tests
        SOURCES replay_test.cpp replay_corpus_test.cpp
        DEPS horalux_replay nlohmann_json::nlohmann_json)
endif()
