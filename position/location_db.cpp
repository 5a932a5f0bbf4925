/*
 * Keeps named reference locations as text values in one profile section. Save writes the four
 * numbers through LocationText, Find reads them back through Text and parses them, and Names, Text
 * and Remove each read the section's key list from the profile on every call.
 */
#include "position/location_db.h"

#include "platform/memory_profile.h"
#include "position/number_text.h"

namespace horalux {

std::string LocationText(const GeoPosition& location) {
    // Each number is zero-padded to width 18 with 16 decimals, so 39.0926354 is written as
    // 39.0926353999999989, the digits of the nearest double.
    return FormatC("%018.16f %018.16f %018.16f %018.16f", location.latDeg, location.lonDeg,
                   location.haeM, location.mslM);
}

std::vector<std::string> CLocationDatabase::Names() const {
    std::vector<std::string> names;
    for (std::string& name : profile.ListKeys(kLocationDbSection)) {
        // The limit is on byte length: a name of exactly 80 bytes is listed and one of 81 is not.
        if (name.size() <= kLocationNameMaxListed) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::optional<std::string> CLocationDatabase::Text(std::string_view name) const {
    for (const std::string& stored : profile.ListKeys(kLocationDbSection)) {
        // Every key is compared, and the value is read with the stored spelling, so "roof ANTENNA"
        // finds the value saved as "Roof antenna".
        if (EqualsIgnoringCase(stored, name)) {
            return profile.ReadString(kLocationDbSection, stored, "");
        }
    }
    return std::nullopt;
}

std::optional<GeoPosition> CLocationDatabase::Find(std::string_view name) const {
    const std::optional<std::string> text = Text(name);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest = *text;
    double values[4] = {};
    for (double& value : values) {
        rest = TrimBlanks(rest);
        // A number ends at the first blank or tab. When there is none, substr takes the rest and
        // remove_prefix empties it; text after the fourth number is never read.
        const std::size_t end = rest.find_first_of(" \t");
        const std::optional<double> number = ParseDecimal(rest.substr(0, end));
        if (!number) {
            return std::nullopt;
        }
        value = *number;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    const GeoPosition location{values[0], values[1], values[2], values[3]};
    if (!IsUsablePosition(location)) {
        return std::nullopt;
    }
    return location;
}

bool CLocationDatabase::Save(std::string_view name, const GeoPosition& location) {
    if (name.empty()) {
        return false;
    }
    (void)profile.WriteString(kLocationDbSection, name, LocationText(location));
    return true;
}

CLocationDatabase::RemoveResult CLocationDatabase::Remove(std::string_view name) {
    // Existence is checked case-insensitively before deleting, so a name already gone reports
    // NotFound.
    if (!Text(name)) {
        return RemoveResult::NotFound;
    }
    (void)profile.DeleteValue(kLocationDbSection, name);
    return RemoveResult::Removed;
}

}  // namespace horalux
