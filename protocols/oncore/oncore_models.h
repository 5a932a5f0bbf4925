// Tables of the receiver models (ReceiverModel, core/receiver_state.h):
// display names, channel counts and the model groups the Motorola protocol
// treats alike.
//
// Constant tables only; every function may run on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/receiver_state.h"  // ReceiverModel, ModelCode

namespace horalux {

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

// The same tables by model.
[[nodiscard]] inline std::string_view ModelDisplayName(ReceiverModel model) {
    return ModelDisplayName(ModelCode(model));
}
[[nodiscard]] inline std::int32_t ModelChannels(ReceiverModel model) {
    return ModelChannels(ModelCode(model));
}
[[nodiscard]] inline bool IsTwelveChannelGeneration(ReceiverModel model) {
    return IsTwelveChannelGeneration(ModelCode(model));
}
[[nodiscard]] constexpr bool IsSynergySsr(ReceiverModel model) {
    return IsSynergySsr(ModelCode(model));
}

}  // namespace horalux
