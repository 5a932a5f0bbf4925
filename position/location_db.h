// The reference location database: named locations kept in the profile,
// section "RefLocationDB", one value per location named by the location
// name, its text "%018.16f %018.16f %018.16f %018.16f" with latitude,
// longitude (degrees, north and east positive), height above the ellipsoid
// and height above mean sea level (metres). Names are compared without
// regard to letter case, as the profile compares them.
//
// Engine thread (the profile is the caller's and must outlive this object).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_store.h"
#include "position/geo_position.h"

namespace horalux {

inline constexpr std::string_view kLocationDbSection = "RefLocationDB";
inline constexpr std::string_view kMsgNoSuchLocation = "No such item in the database.";
// The name box takes up to this many characters.
inline constexpr std::size_t kLocationNameMaxChars = 40;
// Names longer than this (bytes) are not listed.
inline constexpr std::size_t kLocationNameMaxListed = 80;

// The stored text of a location.
[[nodiscard]] std::string LocationText(const GeoPosition& location);

class CLocationDatabase {
  public:
    explicit CLocationDatabase(IProfileStore& store) : profile(store) {}

    // Every stored name of up to kLocationNameMaxListed bytes, in the
    // profile's (case-insensitive) order.
    [[nodiscard]] std::vector<std::string> Names() const;
    // The stored text of a name; empty when there is no such value.
    [[nodiscard]] std::optional<std::string> Text(std::string_view name) const;
    // The stored location of a name: its first four numbers, when they are
    // there and make a usable position.
    [[nodiscard]] std::optional<GeoPosition> Find(std::string_view name) const;
    // Writes the location under the name (replacing one of the same name in
    // any case). False for an empty name, which is never stored.
    [[nodiscard]] bool Save(std::string_view name, const GeoPosition& location);

    enum class RemoveResult { Removed, NotFound };
    // Deletes the name's value. NotFound (show kMsgNoSuchLocation) when the
    // profile has no such value, for example when it was deleted elsewhere.
    [[nodiscard]] RemoveResult Remove(std::string_view name);

  private:
    IProfileStore& profile;
};

}  // namespace horalux
