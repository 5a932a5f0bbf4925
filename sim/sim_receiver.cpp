#include "sim/sim_receiver.h"

#include <algorithm>
#include <cctype>

#include "sim/sim_cmc.h"
#include "sim/sim_nmea.h"
#include "sim/sim_oncore.h"

namespace horalux::sim {

namespace {

// The receivers of the other protocols, after the Motorola ones.
constexpr std::string_view kGarmin = "Garmin";
constexpr std::string_view kGenericNmea = "NMEA";
constexpr std::string_view kUblox = "u-blox";
constexpr std::string_view kSuperstar = "superstar2";

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<std::string_view> SimReceiverNames() {
    std::vector<std::string_view> names;
    for (const OncoreSimProfile& p : OncoreSimProfiles()) {
        names.push_back(p.name);
    }
    names.push_back(kGarmin);
    names.push_back(kGenericNmea);
    names.push_back(kUblox);
    names.push_back(kSuperstar);
    return names;
}

std::unique_ptr<ISimReceiver> MakeSimReceiver(std::string_view name, std::int32_t rate,
                                              std::optional<SimFormat> format,
                                              const SimScenario& scenario) {
    if (rate < 1) {
        return nullptr;
    }
    if (FindOncoreSimProfile(name) != nullptr) {
        return MakeOncoreSim(name, rate, format, scenario);
    }
    if (EqualNoCase(name, kGarmin) || EqualNoCase(name, kGenericNmea)) {
        if (format.value_or(SimFormat::Nmea) != SimFormat::Nmea) {
            return nullptr;
        }
        return EqualNoCase(name, kGarmin) ? MakeGarminSim(rate, scenario)
                                          : MakeGenericNmeaSim(rate, scenario);
    }
    if (EqualNoCase(name, kUblox)) {
        return MakeUbloxSim(rate, format.value_or(SimFormat::Binary), scenario);
    }
    if (EqualNoCase(name, kSuperstar)) {
        if (format.value_or(SimFormat::Binary) != SimFormat::Binary) {
            return nullptr;  // CMC binary only
        }
        return MakeCmcSim(rate, scenario);
    }
    return nullptr;
}

std::string GarbleForRateMismatch(std::string_view bytes) {
    // A byte read at the wrong rate is a few bits of one byte and a few of
    // the next, and now and then a byte is lost: mix each byte with its
    // neighbour, drop every seventh, and replace what a framer could take
    // for the start or end of a message.
    std::string out;
    out.reserve(bytes.size());
    std::uint8_t previous = 0x5A;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        const auto mixed = static_cast<std::uint8_t>(
            ((static_cast<unsigned>(b) << 3U) | (static_cast<unsigned>(previous) >> 5U)) ^ 0xA5U);
        previous = b;
        if (i % 7 == 6) {
            continue;
        }
        switch (mixed) {
            case '@':
            case '$':
            case '\r':
            case '\n':
            case 0xB5:
            case 0x01:
                out += static_cast<char>(0xFF);
                break;
            default:
                out += static_cast<char>(mixed);
                break;
        }
    }
    return out;
}

std::string PrintableCommand(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x20 && b <= 0x7E) {
            out += c;
        } else {
            out += '<';
            out += kHex[b >> 4U];
            out += kHex[b & 0x0FU];
            out += '>';
        }
    }
    return out;
}

}  // namespace horalux::sim
