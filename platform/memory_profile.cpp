/*
 * Keeps profile sections in memory under one mutex, keyed by name with ASCII case ignored and
 * every value held as text. Reads go through Find, which copies the text out under the lock;
 * ReadInt then parses it with ParseProfileInt and falls back to the default. Writes create the
 * section on demand, and integers are stored as the decimal text that to_chars produces. Snapshot
 * and Replace copy or swap the whole map at once.
 */
#include "platform/memory_profile.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

namespace horalux {
namespace {

// ASCII only, so that the result never depends on the desktop's locale.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Comparing as unsigned char puts bytes above 0x7F, such as UTF-8 lead bytes, after all
        // ASCII ones, whatever the sign of plain char.
        return static_cast<unsigned char>(LowerAscii(x)) <
               static_cast<unsigned char>(LowerAscii(y));
    });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The size check runs first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::optional<std::int32_t> ParseProfileInt(std::string_view text) {
    std::int32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "12a" stops at 'a', so ptr != end rejects it; "99999999999" gives result_out_of_range; a
    // leading '+' or blank makes from_chars fail at once.
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::int32_t CMemoryProfile::ReadInt(std::string_view section, std::string_view key,
                                     std::int32_t def) const {
    const std::optional<std::string> text = Find(section, key);
    if (!text) {
        return def;
    }
    // Stored text that does not parse, e.g. "abc", gives def just as an absent value does.
    return ParseProfileInt(*text).value_or(def);
}

std::string CMemoryProfile::ReadString(std::string_view section, std::string_view key,
                                       std::string_view def) const {
    std::optional<std::string> text = Find(section, key);
    return text ? std::move(*text) : std::string(def);
}

bool CMemoryProfile::WriteInt(std::string_view section, std::string_view key, std::int32_t value) {
    char buffer[16];
    // The longest output, "-2147483648", takes 11 of the 16 bytes.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;  // 16 characters hold every int32
    return WriteString(section, key,
                       std::string_view(buffer, static_cast<std::size_t>(ptr - buffer)));
}

bool CMemoryProfile::WriteString(std::string_view section, std::string_view key,
                                 std::string_view value) {
    std::lock_guard lock(mutex);
    auto sectionIt = sections.find(section);
    if (sectionIt == sections.end()) {
        sectionIt = sections.emplace(std::string(section), ProfileValues()).first;
    }
    ProfileValues& values = sectionIt->second;
    auto valueIt = values.find(key);
    if (valueIt == values.end()) {
        values.emplace(std::string(key), std::string(value));
    } else {
        valueIt->second.assign(value);  // the name keeps its first spelling
    }
    return true;
}

std::vector<std::string> CMemoryProfile::ListKeys(std::string_view section) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    const auto sectionIt = sections.find(section);
    if (sectionIt != sections.end()) {
        // The map iterates in case-insensitive order, so the names come out sorted that way.
        names.reserve(sectionIt->second.size());
        for (const auto& [name, text] : sectionIt->second) {
            names.push_back(name);
        }
    }
    return names;
}

bool CMemoryProfile::DeleteValue(std::string_view section, std::string_view key) {
    std::lock_guard lock(mutex);
    const auto sectionIt = sections.find(section);
    if (sectionIt != sections.end()) {
        const auto valueIt = sectionIt->second.find(key);
        if (valueIt != sectionIt->second.end()) {
            sectionIt->second.erase(valueIt);
        }
    }
    return true;
}

std::optional<std::string> CMemoryProfile::Find(std::string_view section,
                                                std::string_view key) const {
    std::lock_guard lock(mutex);
    const auto sectionIt = sections.find(section);
    if (sectionIt == sections.end()) {
        return std::nullopt;
    }
    const auto valueIt = sectionIt->second.find(key);
    if (valueIt == sectionIt->second.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller holds nothing that points into the map once the lock is
    // released.
    return valueIt->second;
}

ProfileSections CMemoryProfile::Snapshot() const {
    std::lock_guard lock(mutex);
    // Copied while the lock is held, so a snapshot never mixes state from before and after a
    // concurrent write.
    return sections;
}

void CMemoryProfile::Replace(ProfileSections newSections) {
    std::lock_guard lock(mutex);
    sections = std::move(newSections);
}

}  // namespace horalux
