// CReferenceLocationForm: everything behind the "Set Reference Location"
// dialog. It holds the dialog's values (latitude, longitude, the two
// altitudes kept consistent through the geoid separation, the start-up
// flag), validates each field as the user leaves it, and loads, saves and
// removes named locations in the database. The dialog only shows the texts
// and messages it gives and moves the focus when it says so.
//
// Engine thread. The database must outlive the form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "position/geo_position.h"
#include "position/location_db.h"

namespace horalux {

// What leaving a field did.
struct FieldOutcome {
    bool handled = false;               // false: ignored (empty text, or validation is off)
    bool accepted = false;              // the value was read and stored
    bool refocus = false;               // put the focus back into the field
    std::vector<std::string> messages;  // warning boxes to show, in order
};

class CReferenceLocationForm {
  public:
    // reference: the location to start from; currentSeparationM: the
    // current fix's ellipsoid minus sea-level height; navFormat: the "Nav
    // Data Format" for the coordinate texts (0 degrees, 1 degrees and
    // minutes, 2 degrees, minutes and seconds). The two altitudes and the
    // current separation are rounded to 0.01 m.
    CReferenceLocationForm(const GeoPosition& reference, bool loadOnStart,
                           double currentSeparationM, CLocationDatabase& database, int navFormat);

    // Field texts: coordinates by FormatCoordinate, the altitudes and both
    // separations "%04.2f".
    [[nodiscard]] std::string LatitudeText() const;
    [[nodiscard]] std::string LongitudeText() const;
    [[nodiscard]] std::string HaeText() const;
    [[nodiscard]] std::string MslText() const;
    [[nodiscard]] std::string ReferenceSeparationText() const;
    [[nodiscard]] std::string CurrentSeparationText() const;
    // Geoid height above the ellipsoid at the form's latitude and longitude.
    [[nodiscard]] double ReferenceSeparationM() const;

    // Leaving a field with its text. Coordinates: stored and shown again
    // formatted (the separation follows). Ellipsoid altitude: when it
    // differs from the stored one, stored, and the sea-level altitude
    // becomes it minus the separation; sea-level altitude likewise, the
    // ellipsoid altitude becoming it plus the separation. A failed parse
    // changes nothing and asks for the focus back.
    FieldOutcome LeaveLatitude(std::string_view text);
    FieldOutcome LeaveLongitude(std::string_view text);
    FieldOutcome LeaveHae(std::string_view text);
    FieldOutcome LeaveMsl(std::string_view text);

    // Picking a name in the list: its four stored numbers are taken as typed
    // latitude, longitude, ellipsoid and sea-level altitude (the focus does
    // not move). Returns the messages to show.
    std::vector<std::string> PickName(std::string_view name);
    // "Save" (and the first half of "OK"): stores the form's location under
    // the name when it is not empty and lists the name unless it is listed
    // already (letter case ignored). False when nothing was stored.
    bool SaveAs(std::string_view name);
    // "Remove": deletes the name's value and takes it off the list; returns
    // kMsgNoSuchLocation when the profile had no such value, else empty.
    std::string Remove(std::string_view name);
    // Pressing the mouse on "Cancel": no further field is validated, so that
    // leaving a field by cancelling shows no message.
    void CancelPressed() { validating = false; }

    [[nodiscard]] const std::vector<std::string>& Names() const { return names; }
    [[nodiscard]] const GeoPosition& Location() const { return location; }
    [[nodiscard]] bool LoadOnStart() const { return loadOnStart; }
    void SetLoadOnStart(bool load) { loadOnStart = load; }

  private:
    FieldOutcome LeaveCoordinate(std::string_view text, bool latitude, bool moveFocus);
    FieldOutcome LeaveAltitude(std::string_view text, bool ellipsoid, bool moveFocus);

    CLocationDatabase& database;
    int navFormat;
    GeoPosition location;
    bool loadOnStart;
    double currentSeparationM;
    bool validating = true;
    std::vector<std::string> names;
};

}  // namespace horalux
