/*
 * Turns a simulated sky into what a receiver reports each second, and holds the receiver frame
 * that the receivers of this folder share. CSimTimeNamer gives each 1PPS edge its UTC and GPS time
 * and inserts an announced leap second as 23:59:60. EpochOfSky gathers one second's position,
 * satellites and dilutions, and the sentence builders turn that epoch into whole NMEA lines with
 * checksum and CR LF. CSimReceiverFrame::OnSecond advances the sky, names the second and hands it
 * to the subclass through EmitSecond. Replies queue in the frame's output, and a rate change waits
 * until that output has been taken.
 */
#include "sim/sim_nmea_parts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "protocols/nmea/nmea_checksum.h"

namespace horalux::sim {
namespace {

// GSV carries at most this many satellites per sentence, so 9 visible satellites need (9 + 3) / 4
// = 3 sentences.
constexpr std::size_t kSatellitesPerGsv = 4;
// GSA always has exactly this many PRN fields, and the unused ones are left empty.
constexpr std::size_t kGsaSatelliteFields = 12;

// value with exactly `decimals` digits after the point, C locale.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A conversion that does not fit the buffer gives "0" rather than a truncated number.
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// A non-negative number zero-padded on the left to width characters.
std::string Padded(std::string digits, std::size_t width) {
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

std::string Int(std::int64_t value, std::size_t width = 0) {
    char buffer[32];
    // The magnitude is printed and padded first, and the sign is put in front after that, so
    // Int(-5, 3) gives "-005".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::llabs(value));
    std::string digits = Padded(std::string(buffer, result.ptr), width);
    return value < 0 ? "-" + digits : digits;
}

// "ddmm.mmmmm" (latitude, 2 degree digits) or "dddmm.mmmmm" (3 digits) of
// an absolute angle; the minutes are rounded first so that 59.999999 does
// not print as 60.
std::string DegreesMinutes(double absDeg, std::size_t degreeDigits) {
    constexpr double kScale = 1e5;
    std::int64_t degrees = static_cast<std::int64_t>(absDeg);
    // Rounding to five decimals happens before the carry test. For example, 52.3731 degrees gives
    // 52 degrees and 22.38600 minutes, printed as "5222.38600".
    double minutes = std::round((absDeg - static_cast<double>(degrees)) * 60.0 * kScale) / kScale;
    if (minutes >= 60.0) {
        minutes -= 60.0;
        ++degrees;
    }
    // The minutes are padded to eight characters, so a value of 5.5 prints as "05.50000" and the
    // field width never changes.
    return Int(degrees, degreeDigits) + Padded(Fixed(minutes, 5), 8);
}

std::string TimeOfDay(const CalendarFields& utc) {
    return Int(utc.hour, 2) + Int(utc.minute, 2) + Int(utc.second, 2) + ".00";
}

std::string DateDdMmYy(const CalendarFields& utc) {
    // Only the last two digits of the year are kept, so 2024 becomes "24".
    return Int(utc.day, 2) + Int(utc.month, 2) + Int(utc.year % 100, 2);
}

}  // namespace

// ------------------------------------------------------------ time

SimSecond CSimTimeNamer::Name(const CSimSky& sky, std::int64_t edgeUtc) {
    // GPS minus UTC is read from the sky only on the first edge, and from then on this namer
    // advances it by itself at each inserted second.
    if (!started) {
        started = true;
        leapSeconds = sky.LeapSeconds();
    }
    // An announcement is remembered even after the sky stops reporting it, until the edges reach
    // the event or pass it.
    if (sky.LeapEventUtc() != 0) {
        pendingLeapUtc = sky.LeapEventUtc();
    }
    SimSecond second;
    second.edgeUtc = edgeUtc;
    // The edge count minus the seconds already inserted gives the UTC second this edge names.
    const std::int64_t named = edgeUtc - insertedSeconds;
    // Take the edge counted L + 1, where L is the announced second. It gets L's date and time with
    // the second set to 60, and its GPS time is figured with the old offset. At the next edge,
    // named = L + 1 and the offset is one larger, so GPS time goes up by exactly one second.
    if (pendingLeapUtc != 0 && named == pendingLeapUtc + 1) {
        // 23:59:60 on the day of the announced second; GPS time counts it.
        second.utc = CGpsTime::FieldsOf(pendingLeapUtc).value_or(CalendarFields{});
        second.utc.second = 60;
        second.leapSecond = true;
        second.leapSeconds = leapSeconds;
        second.gpsSeconds = named + leapSeconds - kGpsEpochUtc;
        ++insertedSeconds;
        ++leapSeconds;
        pendingLeapUtc = 0;
        return second;
    }
    if (pendingLeapUtc != 0 && named > pendingLeapUtc + 1) {
        pendingLeapUtc = 0;  // the edges jumped over the event: nothing to insert
    }
    second.utc = CGpsTime::FieldsOf(named).value_or(CalendarFields{});
    second.leapSeconds = leapSeconds;
    second.gpsSeconds = named + leapSeconds - kGpsEpochUtc;
    second.leapEventUtc = pendingLeapUtc;
    return second;
}

// With fewer than four satellites there is no solution, and the defaults of 99.99 are returned.
SimDops DopsForSatellites(std::int32_t used) {
    SimDops dops;
    if (used < 4) {
        return dops;
    }
    // A plausible sky: more satellites, smaller dilution.
    const double n = static_cast<double>(used);
    // For example, 8 used gives HDOP 1.05, VDOP 1.525, PDOP about 1.85, TDOP 0.875 and GDOP about
    // 2.05. PDOP and GDOP are the root-sum-squares of their parts.
    dops.hdop = 0.6 + 3.6 / n;
    dops.vdop = 0.9 + 5.0 / n;
    dops.pdop = std::sqrt(dops.hdop * dops.hdop + dops.vdop * dops.vdop);
    dops.tdop = 0.5 + 3.0 / n;
    dops.gdop = std::sqrt(dops.pdop * dops.pdop + dops.tdop * dops.tdop);
    return dops;
}

SimNmeaEpoch EpochOfSky(const CSimSky& sky, const SimSecond& time, bool navigating) {
    SimNmeaEpoch epoch;
    epoch.time = time;
    epoch.satellites = sky.Visible();
    // The satellites are sorted by PRN so that GSA and GSV list them in a stable order from one
    // second to the next.
    std::sort(epoch.satellites.begin(), epoch.satellites.end(),
              [](const SimSatellite& a, const SimSatellite& b) { return a.prn < b.prn; });
    if (!navigating) {
        // A receiver that is not navigating reports every satellite as untracked with no signal,
        // so `used` below comes to 0.
        for (SimSatellite& sat : epoch.satellites) {
            sat.tracked = false;
            sat.snrDbHz = 0;
        }
    }
    epoch.used = static_cast<std::int32_t>(
        std::count_if(epoch.satellites.begin(), epoch.satellites.end(),
                      [](const SimSatellite& sat) { return sat.tracked; }));
    epoch.fix = navigating && sky.HasFix();
    epoch.latitudeDeg = sky.LatitudeDeg();
    epoch.longitudeDeg = sky.LongitudeDeg();
    epoch.heightMslM = sky.HeightMslM();
    epoch.geoidSeparationM = sky.GeoidSeparationM();
    // Without a fix the dilutions stay at 99.99, even when satellites are tracked.
    epoch.dops = DopsForSatellites(epoch.fix ? epoch.used : 0);
    return epoch;
}

// ------------------------------------------------------------ sentences

std::string NmeaSentence(std::string_view body) {
    std::string sentence = AppendNmeaChecksum("$" + std::string(body));
    sentence += "\r\n";
    return sentence;
}

std::string NmeaLatitude(double latitudeDeg) {
    return DegreesMinutes(std::fabs(latitudeDeg), 2) + (latitudeDeg < 0.0 ? ",S" : ",N");
}

std::string NmeaLongitude(double longitudeDeg) {
    return DegreesMinutes(std::fabs(longitudeDeg), 3) + (longitudeDeg < 0.0 ? ",W" : ",E");
}

std::string GgaSentence(const SimNmeaEpoch& epoch) {
    std::string body = "GPGGA," + TimeOfDay(epoch.time.utc) + ",";
    if (!epoch.fix) {
        // Without a fix the sentence still gives the time and the count used, with quality 0 and
        // HDOP 99.99.
        body += ",,,,0," + Int(epoch.used, 2) + ",99.99,,,,,,";
        return NmeaSentence(body);
    }
    body += NmeaLatitude(epoch.latitudeDeg) + "," + NmeaLongitude(epoch.longitudeDeg);
    body += ",1," + Int(epoch.used, 2) + "," + Fixed(epoch.dops.hdop, 2) + ",";
    body += Fixed(epoch.heightMslM, 1) + ",M," + Fixed(epoch.geoidSeparationM, 1) + ",M,,";
    return NmeaSentence(body);
}

std::string RmcSentence(const SimNmeaEpoch& epoch) {
    std::string body = "GPRMC," + TimeOfDay(epoch.time.utc) + ",";
    if (!epoch.fix) {
        body += "V,,,,,,," + DateDdMmYy(epoch.time.utc) + ",,,N";
        return NmeaSentence(body);
    }
    body += "A," + NmeaLatitude(epoch.latitudeDeg) + "," + NmeaLongitude(epoch.longitudeDeg);
    body += ",0.01,," + DateDdMmYy(epoch.time.utc) + ",,,A";
    return NmeaSentence(body);
}

std::string GsaSentence(const SimNmeaEpoch& epoch) {
    // Mode 3 stands for a 3-D fix and mode 1 for no fix. The PRN fields are filled only when there
    // is a fix.
    std::string body = epoch.fix ? "GPGSA,A,3," : "GPGSA,A,1,";
    std::size_t listed = 0;
    for (const SimSatellite& sat : epoch.satellites) {
        if (sat.tracked && epoch.fix && listed < kGsaSatelliteFields) {
            body += Int(sat.prn, 2) + ",";
            ++listed;
        }
    }
    body.append(kGsaSatelliteFields - listed, ',');
    body += Fixed(epoch.dops.pdop, 2) + "," + Fixed(epoch.dops.hdop, 2) + "," +
            Fixed(epoch.dops.vdop, 2);
    return NmeaSentence(body);
}

std::string GsvSentences(const SimNmeaEpoch& epoch) {
    const std::size_t count = epoch.satellites.size();
    // Even with no satellites one sentence is sent, "$GPGSV,1,1,00", so the group is never empty.
    const std::size_t messages = std::max<std::size_t>(1, (count + 3) / kSatellitesPerGsv);
    std::string group;
    for (std::size_t m = 0; m < messages; ++m) {
        std::string body = "GPGSV," + Int(static_cast<std::int64_t>(messages)) + "," +
                           Int(static_cast<std::int64_t>(m + 1)) + "," +
                           Int(static_cast<std::int64_t>(count), 2);
        for (std::size_t i = m * kSatellitesPerGsv;
             i < std::min(count, (m + 1) * kSatellitesPerGsv); ++i) {
            const SimSatellite& sat = epoch.satellites[i];
            body += "," + Int(sat.prn, 2) + "," + Int(std::lround(sat.elevationDeg), 2) + "," +
                    Int(std::lround(sat.azimuthDeg) % 360, 3) + ",";
            // An SNR of zero leaves the field empty. This is how an untracked satellite is shown.
            if (sat.snrDbHz > 0) {
                body += Int(sat.snrDbHz, 2);
            }
        }
        group += NmeaSentence(body);
    }
    return group;
}

std::string ZdaSentence(const SimNmeaEpoch& epoch) {
    const CalendarFields& utc = epoch.time.utc;
    return NmeaSentence("GPZDA," + TimeOfDay(utc) + "," + Int(utc.day, 2) + "," +
                        Int(utc.month, 2) + "," + Int(utc.year, 4) + ",00,00");
}

std::string GllSentence(const SimNmeaEpoch& epoch) {
    const std::string time = TimeOfDay(epoch.time.utc);
    if (!epoch.fix) {
        return NmeaSentence("GPGLL,,,,," + time + ",V,N");
    }
    return NmeaSentence("GPGLL," + NmeaLatitude(epoch.latitudeDeg) + "," +
                        NmeaLongitude(epoch.longitudeDeg) + "," + time + ",A,A");
}

std::string VtgSentence(const SimNmeaEpoch& epoch) {
    return NmeaSentence(epoch.fix ? "GPVTG,,T,,M,0.01,N,0.02,K,A" : "GPVTG,,T,,M,,N,,K,N");
}

std::string TxtSentence(std::string_view text) {
    return NmeaSentence("GPTXT,01,01,02," + std::string(text));
}

// ------------------------------------------------------------ receiver frame

CSimReceiverFrame::CSimReceiverFrame(std::int32_t receiverStartRate, const SimScenario& scenario)
    : sky(scenario), powerUpRate(receiverStartRate), lineRate(receiverStartRate) {}

void CSimReceiverFrame::Receive(std::string_view bytes) {
    // While the sky keeps the line dead, bytes are thrown away before the subclass sees them, so
    // they are neither recorded nor answered.
    if (sky.LineDead() || bytes.empty()) {
        return;  // the line is dead while the receiver is silent
    }
    ReceiveBytes(bytes);
}

void CSimReceiverFrame::OnSecond(std::int64_t utcSeconds) {
    // The order matters here. The sky must advance before a power cycle it calls for is applied,
    // and before the namer reads it for this edge.
    sky.Advance(utcSeconds);
    if (sky.TakePowerCycle()) {
        PowerCycle();
    }
    const SimSecond second = namer.Name(sky, utcSeconds);
    // The second is named and stored even while the line is dead, so that time keeps counting
    // through a silence.
    lastSecond = second;
    if (sky.LineDead()) {
        return;
    }
    EmitSecond(second);
}

std::string CSimReceiverFrame::TakeOutput() {
    std::string taken;
    // Swapping leaves the output empty for the next second.
    taken.swap(output);
    // The pending rate is applied only after the caller has the bytes, so a reply to a rate-change
    // command leaves at the old rate.
    if (pendingRate) {
        lineRate = *pendingRate;
        pendingRate.reset();
    }
    return taken;
}

void CSimReceiverFrame::PowerCycle() {
    // The rate goes back to its power-up value first, and anything still queued is dropped, before
    // the subclass resets its own settings.
    ChangeRateNow(powerUpRate);
    ResetToPowerUp();
}

void CSimReceiverFrame::ChangeRateNow(std::int32_t newRate) {
    output.clear();
    pendingRate.reset();
    lineRate = newRate;
}

}  // namespace horalux::sim
