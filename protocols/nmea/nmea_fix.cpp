// GGA (fix data) and GSA (fix mode, DOPs and the satellites of each GNSS
// system).
#include <cmath>
#include <iterator>
#include <string>

#include "protocols/nmea/nmea_decoder.h"

namespace horalux {
namespace {

// The sentence body after its head ("$GPGGA,").
constexpr std::size_t kHeadLength = 7;

// Hemisphere letter to sign; 0 for anything else.
int HemisphereSign(std::string_view letter, char positive, char negative) {
    if (letter.size() == 1 && letter.front() == positive) {
        return 1;
    }
    if (letter.size() == 1 && letter.front() == negative) {
        return -1;
    }
    return 0;
}

struct Heights {
    double haeM = 0.0;  // above the ellipsoid
    double mslM = 0.0;  // above mean sea level
};

// GGA gives the altitude above mean sea level and the geoid separation
// (ellipsoid minus geoid). Motorola receivers of models 6, 10, 11 and 12
// filled these fields differently before firmware 8.8: below version 7 the
// altitude field holds the ellipsoid height, from 7 the separation has the
// wrong sign.
Heights GgaHeights(const ReceiverIdentity& identity, double altitudeM, double separationM) {
    const std::int32_t model = ModelCode(identity.rxModel);
    const bool motorolaModel = model == 6 || model == 10 || model == 11 || model == 12;
    const float version = identity.firmwareVersion;
    if (motorolaModel && version != 0.0F) {
        if (version < 7.0F) {
            return {altitudeM, altitudeM - separationM};
        }
        if (version < 8.8F) {
            separationM = -separationM;
        }
    }
    return {altitudeM + separationM, altitudeM};
}

// "%.*s" needs the length as int; sentence pieces are short.
int Len(std::string_view text) {
    return static_cast<int>(text.size());
}

}  // namespace

bool CNmeaDecoder::DecodeGga(std::string_view sentence) {
    StartEpoch();
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const bool recordDue = LogRecordDue();

    const std::optional<NmeaTimeOfDay> time = ReadNmeaTimeOfDay(fields.Next("000000.00"));
    if (time && recordDue) {
        pvtRecordLine = text.Format("%02d,%02d,%05.2f,", time->hours, time->minutes, time->seconds);
    }

    bool positionValid = true;
    const std::optional<NmeaAngle> latitude = ReadNmeaAngle(fields.Next("0000.0000"), 2, 90.0);
    positionValid = positionValid && latitude.has_value();
    const std::string_view northSouth = fields.Next();
    const int latSign = HemisphereSign(northSouth, 'N', 'S');
    positionValid = positionValid && latSign != 0;
    if (positionValid && recordDue) {
        pvtRecordLine += text.Format("%02d,%06.6f,%.*s,", latitude->degrees, latitude->minutes,
                                     Len(northSouth), northSouth.data());
    }

    const std::optional<NmeaAngle> longitude = ReadNmeaAngle(fields.Next("00000.0000"), 3, 180.0);
    positionValid = positionValid && longitude.has_value();
    const std::string_view eastWest = fields.Next();
    const int lonSign = HemisphereSign(eastWest, 'E', 'W');
    positionValid = positionValid && lonSign != 0;
    if (positionValid && recordDue) {
        // The rest of the sentence follows unchanged: fix quality,
        // satellites, HDOP, altitude, geoid separation, DGPS age, station.
        const std::string_view rest = fields.Rest();
        pvtRecordLine +=
            text.Format("%02d,%06.6f,%.*s,%.*s", longitude->degrees, longitude->minutes,
                        Len(eastWest), eastWest.data(), Len(rest), rest.data());
    }

    const std::optional<std::int32_t> qualityField = ReadLeadingInt(fields.Next("0"));
    const std::int32_t quality = qualityField.value_or(0);
    positionValid = positionValid && qualityField.has_value();

    const std::optional<std::int32_t> satellites = ReadLeadingUnsigned(fields.Next());
    if (satellites) {
        ApplyGgaFixType(quality, *satellites);
        if (StatusCellsWanted()) {
            SetCell(kUsedCell, text.Format("%d Used", *satellites));
        }
        host.Nav().SetSatsUsed(*satellites);
    } else {
        positionValid = false;
    }

    (void)fields.Next();  // HDOP: the GSA sentence gives it with PDOP and VDOP

    const std::optional<double> altitudeField = ReadLeadingReal(fields.Next("0.0"));
    positionValid = positionValid && altitudeField.has_value();
    double altitudeM = altitudeField.value_or(0.0);
    if (fields.Next() != "M") {
        altitudeM = 0.0;
    }
    const std::optional<double> separationField = ReadLeadingReal(fields.Next("0.0"));
    double separationM = separationField.value_or(0.0);
    if (fields.Next() != "M") {
        separationM = 0.0;
    }
    if (!separationField) {
        return true;
    }
    const Heights heights = GgaHeights(host.State().identity, altitudeM, separationM);
    // Huge altitude texts can sum to infinity.
    positionValid = positionValid && std::isfinite(heights.haeM) && std::isfinite(heights.mslM);
    if (positionValid) {
        host.ReportFix(latitude->Degrees() * latSign, longitude->Degrees() * lonSign, heights.haeM,
                       heights.mslM);
        ApplyGgaDifferential(quality, fields);
    }
    return true;
}

void CNmeaDecoder::ApplyGgaFixType(std::int32_t quality, std::int32_t satellites) {
    std::int32_t fixType = 0;
    if (host.State().interfaceMode == InterfaceMode::UbloxNmea) {
        // u-blox: 1 GNSS fix, 2 differential, 6 dead reckoning.
        switch (quality) {
            case 1:
                fixType = 2;
                break;
            case 2:
                fixType = 3;
                break;
            case 6:
                fixType = 4;
                break;
            default:
                fixType = 0;
                break;
        }
    } else if (quality == 2) {
        fixType = 3;
    } else if (quality == 1 && satellites > 3) {
        fixType = 2;
    } else {
        fixType = satellites >= 1 ? 1 : 0;
    }
    host.Nav().SetFixType(fixType);
}

void CNmeaDecoder::ApplyGgaDifferential(std::int32_t quality, CNmeaFieldReader& fields) {
    const std::optional<double> ageS = ReadLeadingReal(fields.Next("0.0"));
    const std::optional<std::int32_t> station = ReadLeadingInt(fields.Next("0"));
    if (!ageS || !station) {
        return;
    }
    std::string dgpsText;
    if (quality == 2) {
        SetDgpsReceiving(2);
        if (!StatusCellsWanted()) {
            // No cell text is built.
        } else if (*ageS != 0.0 || *station != 0) {
            dgpsText =
                text.Format("Receiving DGPS, Age %4.1f sec, Station ID \"%04d\"", *ageS, *station);
        } else {
            dgpsText = "Receiving DGPS";
        }
    } else {
        SetDgpsReceiving(0);
    }
    SetCell(kDifferentialCell, dgpsText);
}

void CNmeaDecoder::RecordGsaSystem(std::string_view sentence) {
    // NMEA 4.10 adds the GNSS system id as the last field: ",1" GPS ...
    // ",6" NavIC.
    const std::size_t n = sentence.size();
    if (n < 2 || sentence.rfind(',') != n - 2) {
        return;
    }
    const char last = sentence[n - 1];
    if (last < '1' || last > '6' || gsaCount < 0 ||
        gsaCount >= static_cast<std::int32_t>(kGsaSystemSlots)) {
        return;
    }
    // The first satellite field starts at index 11 ("$GPGSA,A,3,nn").
    const bool hasSatellites = n > 11 && sentence[11] >= '0' && sentence[11] <= '9';
    gsaSystems[static_cast<std::size_t>(gsaCount)] = GsaSystem{last - '0', hasSatellites};
    ++gsaCount;
}

bool CNmeaDecoder::DecodeGsa(std::string_view sentence, bool& reachesEnd) {
    const std::int64_t nowMs = host.MonotonicMs();
    if (nowMs - lastGsaTickMs > kEpochGapMs) {
        gsaCount = 0;
    }
    lastGsaTickMs = nowMs;
    RecordGsaSystem(sentence);
    if (IsRepeat(kRepeatGsa, sentence)) {
        reachesEnd = false;
        return true;
    }

    // Selection mode, fix mode, 12 satellite fields, PDOP, HDOP, VDOP; an
    // empty field reads as 0. All 17 must be there and readable.
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const std::string_view selection = fields.Next("0");
    if (selection.size() != 1 || fields.AtEnd()) {
        return false;
    }
    const std::optional<std::int32_t> fixMode = ReadWholeUnsigned(fields.Next("0"));
    if (!fixMode) {
        return false;
    }
    for (int i = 0; i < 12; ++i) {
        if (fields.AtEnd() || !ReadWholeUnsigned(fields.Next("0"))) {
            return false;
        }
    }
    double dops[3] = {0.0, 0.0, 0.0};  // PDOP, HDOP, VDOP
    for (std::size_t i = 0; i < std::size(dops); ++i) {
        if (fields.AtEnd()) {
            return false;
        }
        const std::string_view field = fields.Next("0");
        // VDOP may be followed by anything; the others end at their comma.
        const std::optional<double> value =
            i + 1 == std::size(dops) ? ReadLeadingReal(field) : ReadWholeReal(field);
        if (!value) {
            return false;
        }
        dops[i] = *value;
    }

    const bool automatic = selection.front() == 'A';
    std::string_view fixText = "No Fix";
    std::int32_t dimension = 1;
    if (*fixMode == 2) {
        fixText = automatic ? "2-D Fix (A)" : "2-D Fix (M)";
        dimension = 2;
    } else if (*fixMode == 3) {
        fixText = automatic ? "3-D Fix (A)" : "3-D Fix (M)";
        dimension = 3;
    }
    CGpsNavBase& nav = host.Nav();
    nav.SetFixDimension(dimension);
    SetCell(kFixCell, fixText);

    if (nav.FixDimension() == 3) {
        std::string dopText;
        if (dops[0] >= 99.0) {
            // A receiver in position hold reports PDOP 99.9.
            dopText = "DOP not available (position hold)";
        } else {
            nav.SetDops(-1.0, dops[0], dops[1], dops[2], -1.0);
            if (StatusCellsWanted()) {
                dopText = text.Format("PDOP = %3.1f, HDOP = %3.1f, VDOP = %3.1f", dops[0], dops[1],
                                      dops[2]);
            }
        }
        SetCell(kDopCell, dopText);
    }
    RefreshBoundFields();
    return true;
}

}  // namespace horalux
