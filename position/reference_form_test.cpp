/*
 * Tests CReferenceLocationForm against a CLocationDatabase built over an in-memory profile, with a
 * fresh fixture per test so saved names never carry over. The tests cover the opening texts in
 * each coordinate format, field validation and its messages, and the two altitudes following each
 * other through the geoid separation at the form's place. They also cover picking, saving and
 * removing names. Several expectations rest on the coarse geoid table giving -16 m at 40N 110W and
 * 18 m at 0,0.
 */
#include "position/reference_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_profile.h"
#include "position/coordinate_parser.h"

namespace horalux {
namespace {

// At 40N 110W the coarse geoid table has a grid point of -16 m, so the
// altitudes convert by exactly 16 m.
const GeoPosition kGridPoint{40.0, -110.0, 100.0, 116.0};

// profile is declared before db, which is built from it: members are initialized in declaration
// order, so swapping the two would hand db an unconstructed profile.
class ReferenceFormTest : public ::testing::Test {
  protected:
    CMemoryProfile profile;
    CLocationDatabase db{profile};
};

TEST_F(ReferenceFormTest, OpensWithTheReferenceInTheChosenFormat) {
    ASSERT_TRUE(db.Save("Home", kGridPoint));
    // Format 1 gives degrees and decimal minutes: 0.0926354 degrees is 5.558124 minutes, shown as
    // 5.55812. The altitudes and the current separation appear rounded to 0.01 m.
    const CReferenceLocationForm form({39.0926354, -104.6493196, 2270.684, 2292.3849}, true,
                                      -21.7049, db, 1);
    EXPECT_EQ(form.LatitudeText(), "39°   5.55812'");
    EXPECT_EQ(form.LongitudeText(), "-104°  38.95918'");
    EXPECT_EQ(form.HaeText(), "2270.68");
    EXPECT_EQ(form.MslText(), "2292.38");
    EXPECT_EQ(form.CurrentSeparationText(), "-21.70");
    EXPECT_EQ(form.ReferenceSeparationText(), "-21.70");
    EXPECT_TRUE(form.LoadOnStart());
    EXPECT_EQ(form.Names(), std::vector<std::string>{"Home"});

    // Typing a sea-level altitude of 2292.38 where the separation is -21.70
    // sets the ellipsoid altitude to 2270.68.
    CReferenceLocationForm typed({39.0926354, -104.6493196, 0.0, 0.0}, true, 0.0, db, 0);
    // The conversion uses the separation at the form's latitude and longitude, not the current
    // separation passed as 0.0: 2292.38 + (-21.70) = 2270.68.
    ASSERT_TRUE(typed.LeaveMsl("2292.38").accepted);
    EXPECT_EQ(typed.HaeText(), "2270.68");
}

TEST_F(ReferenceFormTest, LeavingACoordinateFieldReadsItOrAsksForTheFocusBack) {
    CReferenceLocationForm form(kGridPoint, false, 0.0, db, 2);
    // Format 2 reads degrees, minutes and seconds with a hemisphere letter: 39 + 5/60 + 33.5/3600
    // degrees.
    FieldOutcome outcome = form.LeaveLatitude("39 05 33.5N");
    EXPECT_TRUE(outcome.handled);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_FALSE(outcome.refocus);
    EXPECT_NEAR(form.Location().latDeg, 39.0 + 5.0 / 60 + 33.5 / 3600, 1e-12);
    EXPECT_EQ(form.LatitudeText(), "39°    5'  33.5000\"");

    // 65 minutes is out of range, so the parse fails with one message and the stored longitude
    // stays -110.
    outcome = form.LeaveLongitude("104 65 W");
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.refocus);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{std::string(kMsgMinutesRange)});
    EXPECT_EQ(form.Location().lonDeg, -110.0) << "a failed field changes nothing";

    outcome = form.LeaveLatitude("");
    EXPECT_FALSE(outcome.handled) << "an empty field is not validated";

    // Cancel switches validation off for the rest of the form's life, so even unparseable text is
    // then ignored without a message.
    form.CancelPressed();
    outcome = form.LeaveLongitude("rubbish");
    EXPECT_FALSE(outcome.handled) << "after Cancel no field is validated";
    EXPECT_TRUE(outcome.messages.empty());
}

TEST_F(ReferenceFormTest, TheTwoAltitudesFollowEachOtherThroughTheGeoidSeparation) {
    CReferenceLocationForm form(kGridPoint, true, 0.0, db, 0);
    EXPECT_EQ(form.ReferenceSeparationText(), "-16.00");
    // A sea-level altitude of 2292.38 with separation -16 gives an ellipsoid altitude of 2292.38 -
    // 16 = 2276.38.
    FieldOutcome outcome = form.LeaveMsl("2292.38");
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(form.MslText(), "2292.38");
    EXPECT_EQ(form.HaeText(), "2276.38") << "sea level plus the (negative) separation";

    // A trailing unit is accepted. 2270.686 rounds to 2270.69, and sea level becomes 2270.69 + 16
    // = 2286.69.
    outcome = form.LeaveHae("2270.686 m");
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(form.HaeText(), "2270.69");
    EXPECT_EQ(form.MslText(), "2286.69");

    outcome = form.LeaveHae("2270.69");
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(form.MslText(), "2286.69") << "an unchanged value moves nothing";

    // Two numbers in one altitude field are rejected, and both altitudes keep their values.
    outcome = form.LeaveMsl("2270 68");
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.refocus);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{std::string(kMsgAltitudeExtraNumbers)});
    EXPECT_EQ(form.MslText(), "2286.69");

    // Moving the place to 0,0 changes the separation the form reports to 18.00.
    ASSERT_TRUE(form.LeaveLatitude("0").accepted);
    ASSERT_TRUE(form.LeaveLongitude("0").accepted);
    EXPECT_EQ(form.ReferenceSeparationText(), "18.00") << "the separation follows the place";
}

TEST_F(ReferenceFormTest, PickingANameFillsTheFieldsAsIfTyped) {
    ASSERT_TRUE(db.Save("Home", {40.0, -110.0, 2276.38, 2292.38}));
    // This entry is written straight into the profile, bypassing db.Save, so the stored latitude
    // of 95 reaches the form unvalidated.
    ASSERT_TRUE(profile.WriteString("RefLocationDB", "Broken", "95 0 0 0"));
    CReferenceLocationForm form({0.0, 0.0, 0.0, 0.0}, true, 0.0, db, 0);
    // The name is matched regardless of letter case.
    EXPECT_TRUE(form.PickName("home").empty());
    EXPECT_EQ(form.Location(), (GeoPosition{40.0, -110.0, 2276.38, 2292.38}));

    // The out-of-range latitude yields the degrees message, and the latitude already in the form
    // stays.
    const std::vector<std::string> messages = form.PickName("Broken");
    EXPECT_EQ(messages, std::vector<std::string>{std::string(kMsgDegreesRange)});
    EXPECT_EQ(form.Location().latDeg, 40.0) << "the bad latitude was not taken";
    EXPECT_EQ(form.PickName("Gone"), std::vector<std::string>{std::string(kMsgNoSuchLocation)});
}

TEST_F(ReferenceFormTest, SaveListsANewNameOnceAndRemoveReportsMissingEntries) {
    ASSERT_TRUE(db.Save("Home", kGridPoint));
    CReferenceLocationForm form({1.0, 2.0, 3.0, 4.0}, true, 0.0, db, 0);
    // Saving under another case of a listed name writes over that entry's value and adds no second
    // list entry.
    EXPECT_TRUE(form.SaveAs("HOME"));
    EXPECT_EQ(form.Names(), std::vector<std::string>{"Home"}) << "already listed in another case";
    EXPECT_EQ(db.Find("Home"), (GeoPosition{1.0, 2.0, 3.0, 4.0}));
    EXPECT_TRUE(form.SaveAs("Ho"));
    EXPECT_EQ(form.Names(), (std::vector<std::string>{"Home", "Ho"}))
        << "a name that only begins another is a name of its own";
    EXPECT_FALSE(form.SaveAs(""));
    EXPECT_EQ(form.Names().size(), 2u);

    // Remove also matches the name regardless of case.
    EXPECT_EQ(form.Remove("home"), "");
    EXPECT_EQ(form.Names(), std::vector<std::string>{"Ho"});
    EXPECT_FALSE(db.Find("Home").has_value());
    // Deleting the value behind the form's back makes Remove report it missing.
    ASSERT_EQ(profile.DeleteValue("RefLocationDB", "Ho"), true);  // deleted elsewhere
    EXPECT_EQ(form.Remove("Ho"), kMsgNoSuchLocation);
    EXPECT_TRUE(form.Names().empty()) << "the name leaves the list in any case";
}

}  // namespace
}  // namespace horalux
