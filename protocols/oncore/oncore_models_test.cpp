/*
 * Checks the model tables against a separate list of expected answers. One table-driven test
 * passes every code 0..25, plus 26, -1 and 1000, through the four queries, so any row edited in
 * the table without the matching change here fails. A second test pins the numeric codes behind
 * several ReceiverModel names and evaluates IsSynergySsr at compile time.
 */
#include "protocols/oncore/oncore_models.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace horalux {
namespace {

// The expected answers for one code. synergy is true only for 22 to 25, and twelveChannel only for
// 3, 4, 5, 19 and 21 to 25.
struct ModelCase {
    std::int32_t code;
    std::string_view name;
    std::int32_t channels;
    bool twelveChannel;
    bool synergy;
};

// Every code 0..25 and a few outside.
constexpr ModelCase kModelCases[] = {
    {0, "", kModelChannelsUnchanged, false, false},
    {1, "GT", 8, false, false},
    {2, "GT+", 8, false, false},
    {3, "M12", 12, true, false},
    {4, "M12+", 12, true, false},
    {5, "M12M", 12, true, false},
    {6, "PVT6", 6, false, false},
    {7, "SL", 8, false, false},
    {8, "UT", 8, false, false},
    {9, "UT+", 8, false, false},
    {10, "VP", 8, false, false},
    {11, "XT", 6, false, false},
    {12, "VP6", 6, false, false},
    {13, "", kModelChannelsUnchanged, false, false},
    {14, "", kModelChannelsUnchanged, false, false},
    {15, "", kModelChannelsUnchanged, false, false},
    {16, "", 12, false, false},
    {17, "", 12, false, false},
    {18, "CNXT/NVMN", 8, false, false},
    {19, "SIGNAV", 12, true, false},
    {20, "", kModelChannelsUnchanged, false, false},
    {21, "TX Oncore", 8, true, false},
    {22, "SSR-6Tf", 12, true, true},
    {23, "SSR-6Tr", 12, true, true},
    {24, "SSR-M8F", 12, true, true},
    {25, "SSR-M8T", 12, true, true},
    {26, "", kModelChannelsUnchanged, false, false},
    {-1, "", kModelChannelsUnchanged, false, false},
    {1000, "", kModelChannelsUnchanged, false, false},
};

TEST(ReceiverModel, TableGivesNameChannelsAndGroups) {
    for (const ModelCase& c : kModelCases) {
        // Tags every failure inside the loop with the code being checked, so a failing row can be
        // found among the 29 cases.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ModelDisplayName(c.code), c.name);
        EXPECT_EQ(ModelChannels(c.code), c.channels);
        EXPECT_EQ(IsTwelveChannelGeneration(c.code), c.twelveChannel);
        EXPECT_EQ(IsSynergySsr(c.code), c.synergy);
    }
}

TEST(ReceiverModel, NamedCodesMatchTheirNumbers) {
    EXPECT_EQ(ModelCode(ReceiverModel::Unknown), 0);
    EXPECT_EQ(ModelCode(ReceiverModel::M12M), 5);
    EXPECT_EQ(ModelCode(ReceiverModel::Vp6), 12);
    EXPECT_EQ(ModelCode(ReceiverModel::CmcSuperstar), 16);
    EXPECT_EQ(ModelCode(ReceiverModel::CmcAllstar), 17);
    EXPECT_EQ(ModelCode(ReceiverModel::TxOncore), 21);
    EXPECT_EQ(ModelDisplayName(ModelCode(ReceiverModel::SsrM8T)), "SSR-M8T");
    // static_assert confirms that IsSynergySsr can be used in constant expressions; if this check
    // fails, the build stops rather than the test run.
    static_assert(IsSynergySsr(ModelCode(ReceiverModel::Ssr6Tf)));
    static_assert(!IsSynergySsr(ModelCode(ReceiverModel::TxOncore)));
}

}  // namespace
}  // namespace horalux
