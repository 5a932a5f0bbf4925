// The self test and self survey: which receivers get the menu entries, and
// the exact commands (before the hub adds checksums) each kind is sent.
#include "receiver/receiver_self_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalux {
namespace {

// Writes each byte as two uppercase hex digits, so expected frames can be written as readable
// literals; the unsigned char cast keeps bytes such as 0xB5 from indexing kDigits with a negative
// value.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4U];
        out += kDigits[b & 0x0FU];
    }
    return out;
}

// Converts each command separately, so a failed comparison shows which frame differs.
std::vector<std::string> HexAll(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const std::string& c : commands) {
        out.push_back(Hex(c));
    }
    return out;
}

constexpr InterfaceMode kMotorola = InterfaceMode::MotorolaBinary;

// Every model code 0 to 25 against the two menu rules in Motorola binary.
TEST(ReceiverSelfTest, MenuEnableRulesByModel) {
    // Character i is '1' when model code i should enable the entry: code 9 is '1' in both strings,
    // code 12 is '0' in both, and code 6 enables only the self test.
    const std::string selfTest = "01111111111100000011011111";    // codes 0..25
    const std::string selfSurvey = "00011100010000000011011111";  // codes 0..25
    for (std::int32_t code = 0; code <= 25; ++code) {
        // Tags each failure with the model code under test.
        SCOPED_TRACE(code);
        const ReceiverModel model = ModelFromCode(code);
        EXPECT_EQ(SelfTestEnabled(kMotorola, model),
                  selfTest[static_cast<std::size_t>(code)] == '1');
        EXPECT_EQ(SelfSurveyEnabled(kMotorola, model),
                  selfSurvey[static_cast<std::size_t>(code)] == '1');
    }
}

TEST(ReceiverSelfTest, MenuEnableRulesByMode) {
    struct Case {
        InterfaceMode mode;
        bool selfTest;
        bool selfSurvey;
    };
    // One row per interface mode, covering the mode check that runs before any model rule.
    const Case cases[] = {
        {InterfaceMode::MotorolaLoran, false, false},
        {InterfaceMode::MotorolaNmea, false, false},
        {InterfaceMode::MotorolaBinary, true, true},
        {InterfaceMode::MotorolaBinaryRxOnly, false, false},
        {InterfaceMode::GarminNmea, false, false},
        {InterfaceMode::GenericNmea, false, false},
        {InterfaceMode::CmcAllstar, false, false},
        {InterfaceMode::UbloxUbx, false, true},
        {InterfaceMode::UbloxNmea, false, true},
        {InterfaceMode::Search, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // An M12+: a model both entries accept in Motorola binary.
        EXPECT_EQ(SelfTestEnabled(c.mode, ReceiverModel::M12Plus), c.selfTest);
        EXPECT_EQ(SelfSurveyEnabled(c.mode, ReceiverModel::M12Plus), c.selfSurvey);
    }
    // The u-blox modes offer the survey whatever the model field holds.
    EXPECT_TRUE(SelfSurveyEnabled(InterfaceMode::UbloxUbx, ReceiverModel::Unknown));
}

TEST(ReceiverSelfTest, SelfTestCommandByModel) {
    struct Case {
        ReceiverModel model;
        const char* command;
    };
    // The first six models expect "@@Ia" and the other six "@@Fa", covering both outcomes of
    // IsTwelveChannelGeneration.
    const Case cases[] = {
        {ReceiverModel::M12Plus, "@@Ia"},  {ReceiverModel::M12, "@@Ia"},
        {ReceiverModel::M12M, "@@Ia"},     {ReceiverModel::Signav, "@@Ia"},
        {ReceiverModel::TxOncore, "@@Ia"}, {ReceiverModel::SsrM8T, "@@Ia"},
        {ReceiverModel::Vp, "@@Fa"},       {ReceiverModel::Ut, "@@Fa"},
        {ReceiverModel::UtPlus, "@@Fa"},   {ReceiverModel::Gt, "@@Fa"},
        {ReceiverModel::CnxtNvmn, "@@Fa"}, {ReceiverModel::Xt, "@@Fa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelCode(c.model));
        const ReceiverFunctionPlan plan = SelfTestPlan(kMotorola, c.model);
        EXPECT_EQ(plan.action, ReceiverFunctionAction::Send);
        EXPECT_EQ(plan.commands, std::vector<std::string>{c.command});
    }
    const ReceiverFunctionPlan ublox = SelfTestPlan(InterfaceMode::UbloxNmea, ReceiverModel::Ublox);
    EXPECT_EQ(ublox.action, ReceiverFunctionAction::Refuse);
    EXPECT_TRUE(ublox.commands.empty());
    // Compared with the literal text, so any edit to kSelfTestUbloxRefusalText must be mirrored
    // here.
    EXPECT_EQ(ublox.refusal, "Self Test ius not supported on u-blox based receivers.");
    // A mode that is neither Motorola binary nor u-blox gets the default plan: action Nothing and
    // no commands.
    const ReceiverFunctionPlan nmea = SelfTestPlan(InterfaceMode::GarminNmea, ReceiverModel::Vp);
    EXPECT_EQ(nmea.action, ReceiverFunctionAction::Nothing);
    EXPECT_TRUE(nmea.commands.empty());
}

// The u-blox survey frames as the receiver reads them, payload integers
// little-endian: CFG-MSG 0D 04 rate 1; CFG-TMODE mode 1, X Y Z 0, 4000
// (0FA0), 5008 s (1390), 2000 (07D0); CFG-TMODE2 the same with an 8-bit
// mode, a reserved byte and 16-bit flags.
TEST(ReceiverSelfTest, SurveyAndStopCommands) {
    struct Case {
        const char* name;
        ReceiverFunctionPlan plan;
        std::vector<std::string> hex;
    };
    // Each plan is built once when the array is initialised; the loop only compares the results.
    const Case cases[] = {
        {"12-channel survey", SelfSurveyPlan(kMotorola, 12), {"4040476403"}},
        {"8-channel survey", SelfSurveyPlan(kMotorola, 8), {"4040417402"}},
        {"unknown channels survey", SelfSurveyPlan(kMotorola, -1), {"4040417402"}},
        {"u-blox survey",
         SelfSurveyPlan(InterfaceMode::UbloxUbx, -1),
         {"B562060103000D0401",
          "B562061D1C0001000000000000000000000000000000A00F000090130000D0070000",
          "B562063D1C0001000000000000000000000000000000A00F000090130000D0070000"}},
        {"12-channel stop", SurveyStopPlan(kMotorola, 12), {"4040476400"}},
        {"8-channel stop", SurveyStopPlan(kMotorola, 8), {"4040417400"}},
        {"u-blox stop",
         SurveyStopPlan(InterfaceMode::UbloxNmea, -1),
         {"B562061D1C0000000000000000000000000000000000000000000000000000000000",
          "B562063D1C0000000000000000000000000000000000000000000000000000000000",
          "B562060103000D0401"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.plan.action, ReceiverFunctionAction::Send);
        EXPECT_EQ(HexAll(c.plan.commands), c.hex);
    }
    // Modes outside Motorola binary and u-blox must yield no survey, no stop and no warning, even
    // with 12 channels.
    for (const InterfaceMode mode : {InterfaceMode::GarminNmea, InterfaceMode::MotorolaBinaryRxOnly,
                                     InterfaceMode::CmcAllstar}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(SelfSurveyPlan(mode, 12).action, ReceiverFunctionAction::Nothing);
        EXPECT_EQ(SurveyStopPlan(mode, 12).action, ReceiverFunctionAction::Nothing);
        EXPECT_TRUE(SelfSurveyWarningText(mode).empty());
    }
}

TEST(ReceiverSelfTest, SurveyWarningByMode) {
    // Views compare by content, so this check can tell the modes apart only while the two texts
    // differ.
    EXPECT_EQ(SelfSurveyWarningText(kMotorola), kSelfSurveyMotorolaWarningText);
    EXPECT_EQ(SelfSurveyWarningText(InterfaceMode::UbloxUbx), kSelfSurveyUbloxWarningText);
    // The Motorola text names what the survey does to the settings; the
    // u-blox one does not.
    EXPECT_NE(kSelfSurveyMotorolaWarningText.find("activates TRAIM"), std::string_view::npos);
    EXPECT_EQ(kSelfSurveyUbloxWarningText.find("activates TRAIM"), std::string_view::npos);
    EXPECT_TRUE(kSelfTestWarningText.ends_with("Do you really want to do this?"));
}

}  // namespace
}  // namespace horalux
