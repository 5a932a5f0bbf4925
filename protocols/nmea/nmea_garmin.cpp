// Garmin replies: receiver status ($PGRMT), initialisation ($PGRMI),
// configuration ($PGRMC) and output control ($PGRMO). They fill the receiver
// ID window and the configuration log.
#include <initializer_list>
#include <string>
#include <utility>

#include "protocols/nmea/nmea_decoder.h"

namespace horalux {
namespace {

// Length of a head such as "$PGRMT,", so field reading starts after its comma.
constexpr std::size_t kHeadLength = 7;

// The last two characters of a field, or all of it when shorter.
std::string_view LastTwo(std::string_view field) {
    // "181022" gives "22"; a one-character field such as "1" is returned as it is.
    return field.size() >= 2 ? field.substr(field.size() - 2) : field;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        joined.append(part);
    }
    return joined;
}

}  // namespace

// When IsRepeat reports a repeat, nothing is shown; the call still returns true but clears
// reachesEnd.
bool CNmeaDecoder::DecodePgrmt(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatPgrmt, sentence)) {
        reachesEnd = false;
        return true;
    }
    static constexpr std::string_view kLabels[] = {
        "ROM checksum test (P=pass, F=fail) = ", "Receiver failure? (P=pass, F=fail) = ",
        "Stored Data (L=lost, R=retained) = ",   "Real time clock (L=lost, R=retained) = ",
        "Oscillator drift (P=pass, F=fail) = ",  "Data collection (C = collecting) = ",
        "Board temperature (degrees C) = ",
    };
    // Fields are read in order, one Next call per printed value, so the labels' order must match
    // the reply's field order.
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    // Product and software version first, alone on its line.
    std::string status = Joined({fields.Next(), "\n"});
    for (const std::string_view label : kLabels) {
        status += Joined({label, fields.Next(), "\n"});
    }
    // SetRxIdText replaces the window's whole text, unlike the other replies here, which append.
    // configText is left untouched.
    SetRxIdText(status);
    return true;
}

bool CNmeaDecoder::DecodePgrmi(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatPgrmi, sentence)) {
        reachesEnd = false;
        return true;
    }
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    // Spelled so by the receiver family's documentation of this reply.
    configText = "$PRGMI Initialization Message:\n";
    AppendRxIdText(configText);

    // The latitude is split as two degree digits and the rest as minutes: "4807.038" gives "48"
    // and "07.038". A short field such as "4" gives "4" and an empty minutes part.
    const std::string_view latitude = fields.Next("0000.0000");
    configText = Joined({"  Latitude = ", SafeSubstr(latitude, 0, 2), " deg  ",
                         SafeSubstr(latitude, 2), " min ", fields.Next(" "), "\n"});
    AppendRxIdText(configText);

    // Longitude has three degree digits: "01131.000" gives "011" and "31.000".
    const std::string_view longitude = fields.Next("00000.0000");
    configText = Joined({"  Longitude = ", SafeSubstr(longitude, 0, 3), " deg  ",
                         SafeSubstr(longitude, 3), " min ", fields.Next(" "), "\n"});
    AppendRxIdText(configText);

    // ddmmyy: "181022" gives day 18, month 10, year 22. The year comes from LastTwo, so a
    // one-character field "1" shows as both day and year.
    const std::string_view date = fields.Next("000000");
    configText = Joined({"  Day = ", SafeSubstr(date, 0, 2), ", Month = ", SafeSubstr(date, 2, 2),
                         ", Year = ", LastTwo(date), "\n"});
    AppendRxIdText(configText);

    // hhmmss, split the same way as the date: "113258" gives 11, 32, 58.
    const std::string_view time = fields.Next("000000");
    configText = Joined({"  Hour = ", SafeSubstr(time, 0, 2), ", Minute = ", SafeSubstr(time, 2, 2),
                         ", Second = ", LastTwo(time), "\n"});
    AppendRxIdText(configText);

    configText = Joined({"  Acq Reset = ", fields.Next("000000"), "\n"});
    AppendRxIdText(configText);
    return true;
}

bool CNmeaDecoder::DecodePgrmc(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatPgrmc, sentence)) {
        reachesEnd = false;
        return true;
    }
    // Each entry takes one field, wrapped in its label and ending. Fields beyond the twelfth are
    // not shown.
    static constexpr std::pair<std::string_view, std::string_view> kLines[] = {
        {"  Fix Mode = ", "\n"},
        {"  Altitude (MSL) = ", " meters\n"},
        {"  Earth Datum Index = ", "\n"},
        {"  Semi-major axis = ", " meters\n"},
        {"  Inverse Flattening factor = ", "\n"},
        {"  Delta-X = ", "\n"},
        {"  Delta-Y = ", "\n"},
        {"  Delta-Z = ", "\n"},
        {"  Differential Mode = ", "\n"},
        {"  Baud Rate = ", "\n"},
        {"  Velocity Filter = ", "\n"},
        {"  Null field = ", "\n"},
    };
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    configText = "$PGRMC Configuration Message:\n";
    AppendRxIdText(configText);
    for (const auto& [label, ending] : kLines) {
        // Only the last entry's line stays in configText after the loop.
        configText = Joined({label, fields.Next(), ending});
        AppendRxIdText(configText);
    }
    return true;
}

bool CNmeaDecoder::DecodePgrmo(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatPgrmo, sentence)) {
        reachesEnd = false;
        return true;
    }
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    // An empty target field is shown as "NONE".
    const std::string_view target = fields.Next("NONE");
    configText = Joined({"$PGRMO: Target Sentence = ", target, ",   Mode = ", fields.Next(), "\n"});
    AppendRxIdText(configText);
    return true;
}

}  // namespace horalux
