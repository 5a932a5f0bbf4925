// NMEA sentences the program sends to receivers, and their completion with
// the checksum. Which of them are sent and when is decided by receiver
// search and initialisation and by the GPS data logs.
//
// Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace horalux {

// Completes an NMEA command for sending: a text that begins with "$" and is
// at least 7 characters long gets "*" and its checksum (exclusive-or of
// every character after the "$", two upper-case hex digits) appended; an
// old "*hh" suffix (third character from the end is "*") is removed first.
// Any other text is returned unchanged. The line end is added by the
// transmit side.
[[nodiscard]] std::string CompleteNmeaCommand(std::string_view text);

// Motorola receivers in NMEA mode: output each sentence every second.
inline constexpr std::array<std::string_view, 5> kMotorolaNmeaOutputOn = {
    "$PMOTG,GGA,0001", "$PMOTG,RMC,0001", "$PMOTG,GSV,0001", "$PMOTG,GSA,0001", "$PMOTG,ZDA,0001",
};
// Motorola receivers in NMEA mode: rate 0000 sends the sentence once only,
// which stops its periodic output.
inline constexpr std::array<std::string_view, 6> kMotorolaNmeaOutputOff = {
    "$PMOTG,VTG,0000", "$PMOTG,GLL,0000", "$PMOTG,GSV,0000",
    "$PMOTG,GSA,0000", "$PMOTG,GGA,0000", "$PMOTG,RMC,0000",
};
// Motorola receivers in NMEA mode: return to the Motorola binary format.
inline constexpr std::string_view kMotorolaNmeaToBinary = "$PMOTG,FOR,0";

// Garmin: disable every output sentence.
inline constexpr std::string_view kGarminOutputAllOff = "$PGRMO,,2";
// Garmin: enable the sentences the decoder uses.
inline constexpr std::array<std::string_view, 6> kGarminOutputOn = {
    "$PGRMO,GPGGA,1", "$PGRMO,GPGSA,1", "$PGRMO,GPGSV,1",
    "$PGRMO,GPRMC,1", "$PGRMO,PGRMT,1", "$PGRMO,PGRME,1",
};
// Garmin configuration sentence sent during the receiver search (at 4800,
// then 9600 baud); an answer identifies a Garmin receiver.
inline constexpr std::string_view kGarminProbe = "$PGRMC,A,0,100,,,,,,A,,1,2,8,30";

}  // namespace horalux
