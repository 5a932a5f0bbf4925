// Receiver model codes: the small integer kept in ReceiverIdentity::rxModel.
// The Motorola identification message sets codes 1 to 12, 18, 19 and 21 to
// 25; the receiver search sets the codes of the other protocols. 0 means no
// receiver identified yet. Code 14 is not used.
//
// Constant tables only; every function may run on any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace horalux {

enum class ReceiverModel : std::int32_t {
    Unknown = 0,
    Gt = 1,
    GtPlus = 2,
    M12 = 3,
    M12Plus = 4,
    M12M = 5,  // also any Motorola-protocol receiver not recognised otherwise
    Pvt6 = 6,
    Sl = 7,
    Ut = 8,
    UtPlus = 9,
    Vp = 10,
    Xt = 11,
    Vp6 = 12,
    GarminNmea = 13,
    GenericNmea = 15,
    CmcSuperstar = 16,
    CmcAllstar = 17,
    CnxtNvmn = 18,
    Signav = 19,
    Ublox = 20,
    TxOncore = 21,  // the i-Lotus receiver
    Ssr6Tf = 22,    // Synergy SSR group: 22 to 25
    Ssr6Tr = 23,
    SsrM8F = 24,
    SsrM8T = 25,
};

// The code as stored in ReceiverIdentity::rxModel.
[[nodiscard]] constexpr std::int32_t ModelCode(ReceiverModel model) {
    return static_cast<std::int32_t>(model);
}

// Channel count returned for a model whose channel count the identification
// leaves as it was (Garmin, generic NMEA, u-blox), and for a code that names
// no model (0, 14, anything outside 0..25).
inline constexpr std::int32_t kModelChannelsUnchanged = -1;

// The model's display name ("M12+", "SSR-M8T", "TX Oncore"), without the
// "+"/"++" suffix the SSR firmware flags add. Empty for codes that have no
// display name: 0, 13 to 17, 20 and codes outside 1..25.
[[nodiscard]] std::string_view ModelDisplayName(std::int32_t code);

// Number of receiver channels the program assumes for the model: 6, 8 or 12;
// kModelChannelsUnchanged when the model does not fix it (see above).
[[nodiscard]] std::int32_t ModelChannels(std::int32_t code);

// True for the 12-channel generation, which speaks "@@Ha", "@@Hn", "@@Gj"
// and the M12 command set: codes 3, 4, 5, 19 and 21 to 25.
[[nodiscard]] bool IsTwelveChannelGeneration(std::int32_t code);

// True for the Synergy SSR receivers, codes 22 to 25: they alone get the
// "@@S" and "@@W" commands and the switch to Motorola NMEA mode.
[[nodiscard]] constexpr bool IsSynergySsr(std::int32_t code) {
    return code >= ModelCode(ReceiverModel::Ssr6Tf) && code <= ModelCode(ReceiverModel::SsrM8T);
}

}  // namespace horalux
