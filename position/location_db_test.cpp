/*
 * Checks the location database against an in-memory profile: the stored text format, lookup in any
 * case, replacement and removal, and hand-written entries that Find refuses but Names still lists.
 */
#include "position/location_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

const GeoPosition kColorado{39.0926354, -104.6493196, 2270.68, 2292.38};

TEST(LocationDbTest, ALocationIsStoredAsFourNumbersWithSixteenDecimals) {
    // The expected digits are those of the nearest doubles; for example, 2270.68 prints as
    // 2270.6799999999998363.
    EXPECT_EQ(LocationText(kColorado),
              "39.0926353999999989 -104.6493195999999983 2270.6799999999998363 "
              "2292.3800000000001091");
    CMemoryProfile profile;
    CLocationDatabase db(profile);
    ASSERT_TRUE(db.Save("Roof antenna", kColorado));
    // Reading the profile directly shows the key keeps the spelling it was saved with.
    EXPECT_EQ(profile.Find("RefLocationDB", "Roof antenna"), LocationText(kColorado));
    EXPECT_EQ(db.Find("roof ANTENNA"), kColorado) << "names are found in any case";
    EXPECT_EQ(db.Text("Roof antenna"), LocationText(kColorado));
}

TEST(LocationDbTest, NamesAreListedSavedOverAndRemoved) {
    CMemoryProfile profile;
    CLocationDatabase db(profile);
    EXPECT_TRUE(db.Names().empty());
    ASSERT_TRUE(db.Save("Lab", {1.0, 2.0, 3.0, 4.0}));
    ASSERT_TRUE(db.Save("Garden", {5.0, 6.0, 7.0, 8.0}));
    ASSERT_TRUE(db.Save("LAB", {9.0, 10.0, 11.0, 12.0}));
    // Saving "LAB" replaced the value of "Lab" but kept the first spelling, and the list is in
    // case-insensitive order.
    EXPECT_EQ(db.Names(), (std::vector<std::string>{"Garden", "Lab"}))
        << "a name saved again in another case replaces the first";
    EXPECT_EQ(db.Find("lab"), (GeoPosition{9.0, 10.0, 11.0, 12.0}));
    EXPECT_FALSE(db.Save("", kColorado)) << "an empty name is never stored";
    EXPECT_EQ(db.Names().size(), 2u);

    EXPECT_EQ(db.Remove("GARDEN"), CLocationDatabase::RemoveResult::Removed);
    // Remove checks with Text first, so a second removal of the same name reports NotFound.
    EXPECT_EQ(db.Remove("Garden"), CLocationDatabase::RemoveResult::NotFound);
    EXPECT_EQ(db.Names(), std::vector<std::string>{"Lab"});
    EXPECT_FALSE(db.Text("Garden").has_value());
}

TEST(LocationDbTest, HandEditedEntriesThatAreNoPlaceAreNotFound) {
    CMemoryProfile profile;
    CLocationDatabase db(profile);
    ASSERT_TRUE(profile.WriteString("RefLocationDB", "Short", "1 2 3"));
    ASSERT_TRUE(profile.WriteString("RefLocationDB", "Words", "north east up down"));
    ASSERT_TRUE(profile.WriteString("RefLocationDB", "Pole", "95 0 0 0"));
    // 81 bytes is one over kLocationNameMaxListed and 80 is exactly at it, so only the y name
    // appears in the list below.
    ASSERT_TRUE(profile.WriteString("RefLocationDB", std::string(81, 'x'), "1 2 3 4"));
    ASSERT_TRUE(profile.WriteString("RefLocationDB", std::string(80, 'y'), "1 2 3 4"));
    EXPECT_FALSE(db.Find("Short").has_value());
    EXPECT_FALSE(db.Find("Words").has_value());
    EXPECT_FALSE(db.Find("Pole").has_value());
    EXPECT_FALSE(db.Find("Missing").has_value());
    // Names filters only by length, so the three entries that Find rejects are still listed.
    EXPECT_EQ(db.Names(),
              (std::vector<std::string>{"Pole", "Short", "Words", std::string(80, 'y')}))
        << "names longer than 80 characters are not listed";
}

}  // namespace
}  // namespace horalux
