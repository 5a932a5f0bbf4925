/*
 * Answers the header's model-table queries from one constant array indexed by model code. Each
 * public function looks the code up through FindRow, and a code outside 0..25 yields an empty
 * name, kModelChannelsUnchanged or false instead of a row. The table is constexpr and nothing here
 * keeps mutable state, so the functions need no call order or setup.
 */
#include "protocols/oncore/oncore_models.h"

#include <array>
#include <cstddef>

namespace horalux {
namespace {

struct ModelRow {
    std::string_view displayName;  // empty: the model has no display name
    std::int32_t channels;         // kModelChannelsUnchanged: left as it was
    // True in rows 3, 4, 5, 19 and 21 to 25; IsTwelveChannelGeneration returns this flag
    // unchanged.
    bool twelveChannelGeneration;
};

// Short alias so the rows below stay on one line each.
constexpr std::int32_t kUnchanged = kModelChannelsUnchanged;

// Indexed by model code 0..25.
constexpr std::array<ModelRow, 26> kModels = {{
    {"", kUnchanged, false},  // 0: not identified
    {"GT", 8, false},         // 1
    {"GT+", 8, false},        // 2
    {"M12", 12, true},        // 3
    {"M12+", 12, true},       // 4
    {"M12M", 12, true},       // 5
    {"PVT6", 6, false},       // 6
    {"SL", 8, false},         // 7
    {"UT", 8, false},         // 8
    {"UT+", 8, false},        // 9
    {"VP", 8, false},         // 10
    {"XT", 6, false},         // 11
    {"VP6", 6, false},        // 12
    {"", kUnchanged, false},  // 13: Garmin NMEA
    {"", kUnchanged, false},  // 14: not used
    {"", kUnchanged, false},  // 15: generic NMEA
    {"", 12, false},          // 16: CMC Superstar
    {"", 12, false},          // 17: CMC Allstar
    {"CNXT/NVMN", 8, false},  // 18
    {"SIGNAV", 12, true},     // 19
    {"", kUnchanged, false},  // 20: u-blox
    {"TX Oncore", 8, true},   // 21: i-Lotus
    {"SSR-6Tf", 12, true},    // 22
    {"SSR-6Tr", 12, true},    // 23
    {"SSR-M8F", 12, true},    // 24
    {"SSR-M8T", 12, true},    // 25
}};

// Bounds check before indexing. For example, code 26 or -1 gives null, so ModelChannels returns
// kModelChannelsUnchanged and ModelDisplayName returns an empty view instead of reading outside
// the array.
const ModelRow* FindRow(std::int32_t code) {
    if (code < 0 || static_cast<std::size_t>(code) >= kModels.size()) {
        return nullptr;
    }
    return &kModels[static_cast<std::size_t>(code)];
}

}  // namespace

std::string_view ModelDisplayName(std::int32_t code) {
    const ModelRow* row = FindRow(code);
    return row != nullptr ? row->displayName : std::string_view{};
}

std::int32_t ModelChannels(std::int32_t code) {
    const ModelRow* row = FindRow(code);
    return row != nullptr ? row->channels : kModelChannelsUnchanged;
}

bool IsTwelveChannelGeneration(std::int32_t code) {
    const ModelRow* row = FindRow(code);
    return row != nullptr && row->twelveChannelGeneration;
}

}  // namespace horalux
