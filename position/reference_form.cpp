/*
 * Holds the reference position being edited in a dialog, with ellipsoid and sea-level heights kept
 * rounded to hundredths. Each field handler parses typed text and, on success, updates location.
 * The altitude handlers derive the other height through the geoid separation at the current
 * latitude and longitude. PickName fills every field from a stored entry by sending its four
 * numbers through those same handlers. SaveAs and Remove change both the database and the name
 * list copied from it at construction.
 */
#include "position/reference_form.h"

#include <algorithm>

#include "platform/memory_profile.h"
#include "position/coordinate_parser.h"
#include "position/geoid.h"
#include "position/number_text.h"

namespace horalux {

// The name list is copied once here; afterwards only SaveAs and Remove keep it in step with the
// database.
CReferenceLocationForm::CReferenceLocationForm(const GeoPosition& reference, bool load,
                                               double currentSeparation, CLocationDatabase& db,
                                               int format)
    : database(db),
      navFormat(format),
      location(reference),
      loadOnStart(load),
      currentSeparationM(RoundToHundredths(currentSeparation)),
      names(db.Names()) {
    // Rounding here makes the stored heights match their "%04.2f" texts, so leaving an unchanged
    // height field finds an equal value and changes nothing.
    location.haeM = RoundToHundredths(location.haeM);
    location.mslM = RoundToHundredths(location.mslM);
}

std::string CReferenceLocationForm::LatitudeText() const {
    return FormatCoordinate(location.latDeg, navFormat);
}

std::string CReferenceLocationForm::LongitudeText() const {
    return FormatCoordinate(location.lonDeg, navFormat);
}

std::string CReferenceLocationForm::HaeText() const {
    return FormatC("%04.2f", location.haeM);
}

std::string CReferenceLocationForm::MslText() const {
    return FormatC("%04.2f", location.mslM);
}

std::string CReferenceLocationForm::ReferenceSeparationText() const {
    return FormatC("%04.2f", ReferenceSeparationM());
}

std::string CReferenceLocationForm::CurrentSeparationText() const {
    return FormatC("%04.2f", currentSeparationM);
}

double CReferenceLocationForm::ReferenceSeparationM() const {
    return GeoidSeparation(location.latDeg, location.lonDeg);
}

// The handlers pass moveFocus true so that a refused entry asks for refocus; PickName passes
// false.
FieldOutcome CReferenceLocationForm::LeaveLatitude(std::string_view text) {
    return LeaveCoordinate(text, true, true);
}

FieldOutcome CReferenceLocationForm::LeaveLongitude(std::string_view text) {
    return LeaveCoordinate(text, false, true);
}

FieldOutcome CReferenceLocationForm::LeaveHae(std::string_view text) {
    return LeaveAltitude(text, true, true);
}

FieldOutcome CReferenceLocationForm::LeaveMsl(std::string_view text) {
    return LeaveAltitude(text, false, true);
}

FieldOutcome CReferenceLocationForm::LeaveCoordinate(std::string_view text, bool latitude,
                                                     bool moveFocus) {
    FieldOutcome outcome;
    // With validation off, or with empty text, the default outcome is returned: not handled, and
    // location unchanged.
    if (!validating || text.empty()) {
        return outcome;
    }
    outcome.handled = true;
    ParsedValue parsed =
        ParseCoordinate(text, latitude ? CoordinateAxis::Latitude : CoordinateAxis::Longitude);
    outcome.messages = std::move(parsed.messages);
    // The parser's messages are passed on whether or not the value was accepted.
    if (!parsed.ok) {
        outcome.refocus = moveFocus;
        return outcome;
    }
    outcome.accepted = true;
    (latitude ? location.latDeg : location.lonDeg) = parsed.value;
    return outcome;
}

FieldOutcome CReferenceLocationForm::LeaveAltitude(std::string_view text, bool ellipsoid,
                                                   bool moveFocus) {
    FieldOutcome outcome;
    if (!validating || text.empty()) {
        return outcome;
    }
    outcome.handled = true;
    ParsedValue parsed = ParseAltitude(text);
    outcome.messages = std::move(parsed.messages);
    if (!parsed.ok) {
        outcome.refocus = moveFocus;
        return outcome;
    }
    outcome.accepted = true;
    // Geoid height above the ellipsoid: sea level = ellipsoid - separation.
    const double separation = ReferenceSeparationM();
    // The other height is derived only when the typed value differs from the current one. For
    // example, with a separation of -21.70, a HAE of 2270.68 gives an MSL of 2292.38.
    if (ellipsoid && parsed.value != location.haeM) {
        location.haeM = parsed.value;
        location.mslM = RoundToHundredths(parsed.value - separation);
    } else if (!ellipsoid && parsed.value != location.mslM) {
        location.mslM = parsed.value;
        location.haeM = RoundToHundredths(parsed.value + separation);
    }
    return outcome;
}

std::vector<std::string> CReferenceLocationForm::PickName(std::string_view name) {
    std::vector<std::string> messages;
    const std::optional<std::string> text = database.Text(name);
    if (!text) {
        messages.emplace_back(kMsgNoSuchLocation);
        return messages;
    }
    // Four numbers separated by blanks, handled as typed into the fields.
    std::string_view rest = *text;
    std::string_view fields[4];
    // Each field is trimmed and cut at the next blank. Missing fields stay empty and are ignored
    // by the handlers, and any text after the fourth number is dropped.
    for (std::string_view& field : fields) {
        rest = TrimBlanks(rest);
        // find_first_of returns npos when no blank is left; min clamps that to the size, so the
        // field takes the rest of the text.
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    // Braced initializers run in order, so latitude and longitude are set before the heights use
    // the separation there. When both heights differ from what they would derive, the MSL field is
    // handled last and sets the HAE.
    const FieldOutcome outcomes[] = {
        LeaveCoordinate(fields[0], true, false),
        LeaveCoordinate(fields[1], false, false),
        LeaveAltitude(fields[2], true, false),
        LeaveAltitude(fields[3], false, false),
    };
    for (const FieldOutcome& outcome : outcomes) {
        messages.insert(messages.end(), outcome.messages.begin(), outcome.messages.end());
    }
    return messages;
}

// When the database save fails, the name list is left unchanged. The case-insensitive check keeps
// "Home" and "home" from both being listed.
bool CReferenceLocationForm::SaveAs(std::string_view name) {
    if (!database.Save(name, location)) {
        return false;
    }
    const bool listed = std::any_of(
        names.begin(), names.end(),
        [name](const std::string& listedName) { return EqualsIgnoringCase(listedName, name); });
    if (!listed) {
        names.emplace_back(name);
    }
    return true;
}

// The name leaves the local list even when the database did not find it; only NotFound yields a
// message.
std::string CReferenceLocationForm::Remove(std::string_view name) {
    const CLocationDatabase::RemoveResult result = database.Remove(name);
    std::erase_if(names, [name](const std::string& listedName) {
        return EqualsIgnoringCase(listedName, name);
    });
    return result == CLocationDatabase::RemoveResult::NotFound ? std::string(kMsgNoSuchLocation)
                                                               : std::string();
}

}  // namespace horalux
