// INI text as the profile loader reads it: whatever parses must format into
// text that parses back to exactly the same sections (names with their
// spelling, values byte for byte), and formatting that again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform/ini_profile.h"
#include "platform/memory_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ProfileSections first;
    if (!ParseIniText(text, first).empty()) {
        FuzzCheck(first.empty(), "a malformed text leaves the sections unchanged");
        return 0;
    }
    const std::string formatted = FormatIniText(first);
    ProfileSections second;
    FuzzCheck(ParseIniText(formatted, second).empty(), "formatted text parses");
    FuzzCheck(second == first, "formatted text parses to the same sections");
    FuzzCheck(FormatIniText(second) == formatted, "formatting is stable");
    return 0;
}
