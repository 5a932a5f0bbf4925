// The per-user settings profile: sections holding named integer and string
// values. Section and value names are compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace horalux {

class IProfileStore {
  public:
    virtual ~IProfileStore() = default;
    // The stored value, or def when the section or value is absent or the
    // stored text is not a whole decimal number in the 32-bit range.
    [[nodiscard]] virtual std::int32_t ReadInt(std::string_view section, std::string_view key,
                                               std::int32_t def) const = 0;
    // The stored text, or def when the section or value is absent.
    [[nodiscard]] virtual std::string ReadString(std::string_view section, std::string_view key,
                                                 std::string_view def) const = 0;
    // Creates the section and value when missing. False when the value could
    // not be made durable (the store keeps the new value in memory anyway).
    virtual bool WriteInt(std::string_view section, std::string_view key, std::int32_t value) = 0;
    virtual bool WriteString(std::string_view section, std::string_view key,
                             std::string_view value) = 0;
    // The names of every value of the section, each in its stored spelling,
    // in case-insensitive order; empty when the section is absent.
    [[nodiscard]] virtual std::vector<std::string> ListKeys(std::string_view section) const = 0;
    // Removes the value when present; an absent value (or section) is no
    // error and changes nothing. The section stays, even when it is left
    // empty. False when the removal could not be made durable (the store
    // forgets the value in memory anyway).
    virtual bool DeleteValue(std::string_view section, std::string_view key) = 0;
};

}  // namespace horalux
