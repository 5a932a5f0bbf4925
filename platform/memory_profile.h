// Settings held in memory only: the test double of the settings profile, and
// the contents that CIniProfile loads from and saves to its file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile_store.h"

namespace horalux {

// Orders names without regard to ASCII letter case ("RefLocation" and
// "reflocation" are one name). Other bytes, UTF-8 included, compare as they are.
struct CaseInsensitiveLess {
    using is_transparent = void;
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const;
};

[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Value name -> text. The stored name keeps the spelling it was first written with.
using ProfileValues = std::map<std::string, std::string, CaseInsensitiveLess>;
// Section name -> its values. The stored name keeps its first spelling.
using ProfileSections = std::map<std::string, ProfileValues, CaseInsensitiveLess>;

// Parses text as a whole decimal number in the 32-bit range: an optional '-'
// and digits, nothing else (no blanks, no '+', no hex). Nullopt otherwise.
[[nodiscard]] std::optional<std::int32_t> ParseProfileInt(std::string_view text);

// An in-memory profile. Thread-safe: every method may be called from any thread.
// Integers are kept as their decimal text, as the file holds them.
class CMemoryProfile final : public IProfileStore {
  public:
    CMemoryProfile() = default;
    explicit CMemoryProfile(ProfileSections initial) : sections(std::move(initial)) {}

    [[nodiscard]] std::int32_t ReadInt(std::string_view section, std::string_view key,
                                       std::int32_t def) const override;
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view def) const override;
    // Always true: nothing to make durable.
    bool WriteInt(std::string_view section, std::string_view key, std::int32_t value) override;
    bool WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override;
    [[nodiscard]] std::vector<std::string> ListKeys(std::string_view section) const override;
    // Always true. Use Find to learn whether the value was there.
    bool DeleteValue(std::string_view section, std::string_view key) override;

    // The stored text of a value, nullopt when absent.
    [[nodiscard]] std::optional<std::string> Find(std::string_view section,
                                                  std::string_view key) const;
    // A copy of everything stored.
    [[nodiscard]] ProfileSections Snapshot() const;
    // Replaces everything stored.
    void Replace(ProfileSections newSections);

  private:
    mutable std::mutex mutex;
    ProfileSections sections;  // guarded by mutex
};

}  // namespace horalux
