/*
 * Checks the control protocol's pure functions against tables. Each parse row either yields its
 * expected verb or an error text containing a given fragment. Send and firmware must keep their
 * texts and sizes, and reference numbers must survive parsing. The write classification, peer
 * access with made-up credentials and the default socket path are each checked case by case.
 */
#include "engine/control_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace horalux {
namespace {

// One row of the parse table. verb is compared only when ok is true, so failing rows carry Status
// as a placeholder; errorPart is checked only when ok is false.
struct ParseCase {
    const char* line;
    bool ok;
    ControlVerb verb;
    const char* errorPart;  // a part of the refusal text
};

// The rows sit on the edges of each check: blanks and a CR around "status", the inclusive
// coordinate bounds, words refused by ReadNumber's character filter ("nan", "inf", "0x10", "12m")
// and by isfinite ("1e999"), and a four-word "reference set". They also cover the firmware cap
// 4194304 against 4194305, a size that would overflow, a signed size, and wrong word counts for
// the receiver functions.
TEST(ControlProtocol, CommandsAndRefusals) {
    const ParseCase cases[] = {
        {"status", true, ControlVerb::Status, ""},
        {"  status  \r", true, ControlVerb::Status, ""},
        {"status --json", true, ControlVerb::StatusJson, ""},
        {"status --xml", false, ControlVerb::Status, "usage: status"},
        {"reinit", true, ControlVerb::Reinit, ""},
        {"reinit now", false, ControlVerb::Status, "usage: reinit"},
        {"reference from-average", true, ControlVerb::ReferenceFromAverage, ""},
        {"reference from-current", true, ControlVerb::ReferenceFromCurrent, ""},
        {"reference set 39.5 -104.25 2270.5", true, ControlVerb::ReferenceSet, ""},
        {"reference set 90 180 -1000", true, ControlVerb::ReferenceSet, ""},
        {"reference set 90.01 0 0", false, ControlVerb::Status, "latitude"},
        {"reference set nan 0 0", false, ControlVerb::Status, "latitude"},
        {"reference set 0 inf 0", false, ControlVerb::Status, "longitude"},
        {"reference set 0 -180.5 0", false, ControlVerb::Status, "longitude"},
        {"reference set 0 0x10 0", false, ControlVerb::Status, "longitude"},
        {"reference set 0 0 100001", false, ControlVerb::Status, "height"},
        {"reference set 0 0 1e999", false, ControlVerb::Status, "height"},
        {"reference set 0 0 12m", false, ControlVerb::Status, "height"},
        {"reference set 0 0", false, ControlVerb::Status, "usage: reference"},
        {"reference", false, ControlVerb::Status, "usage: reference"},
        {"send \"@@Cj\"", true, ControlVerb::Send, ""},
        {"send", false, ControlVerb::Status, "usage: send"},
        {"send \"\"", false, ControlVerb::Status, "usage: send"},
        {"firmware --cancel", true, ControlVerb::FirmwareCancel, ""},
        {"firmware 1200 image.hex", true, ControlVerb::Firmware, ""},
        {"firmware 4194304 image.hex", true, ControlVerb::Firmware, ""},
        {"firmware 4194305 image.hex", false, ControlVerb::Status, "1 to 4194304 bytes"},
        {"firmware 99999999999999999999999 image.hex", false, ControlVerb::Status, "1 to 4194304"},
        {"firmware 12k image.hex", false, ControlVerb::Status, "SIZE must be a number"},
        {"firmware 0 image.hex", false, ControlVerb::Status, "1 to 4194304 bytes"},
        {"firmware -5 image.hex", false, ControlVerb::Status, "SIZE"},
        {"firmware image.hex", false, ControlVerb::Status, "usage: firmware"},
        {"firmware --engine 4096 engine.bin", true, ControlVerb::FirmwareEngine, ""},
        {"firmware --engine engine.bin", false, ControlVerb::Status, "usage: firmware"},
        {"self-test", true, ControlVerb::SelfTest, ""},
        {"self-test warning", true, ControlVerb::SelfTestWarning, ""},
        {"self-test now", false, ControlVerb::Status, "usage: self-test"},
        {"survey start", true, ControlVerb::SurveyStart, ""},
        {"survey stop", true, ControlVerb::SurveyStop, ""},
        {"survey status", true, ControlVerb::SurveyStatus, ""},
        {"survey warning", true, ControlVerb::SurveyWarning, ""},
        {"survey", false, ControlVerb::Status, "usage: survey"},
        {"survey begin", false, ControlVerb::Status, "usage: survey"},
        {"survey start now", false, ControlVerb::Status, "usage: survey"},
        {"", false, ControlVerb::Status, "empty command"},
        {"reboot", false, ControlVerb::Status, "unknown command \"reboot\""},
    };
    // holds_alternative is asserted before std::get, so a wrong alternative ends the test instead
    // of throwing. The line is streamed into each message to name the failing row.
    for (const ParseCase& c : cases) {
        const ControlParse parsed = ParseControlCommand(c.line);
        if (c.ok) {
            ASSERT_TRUE(std::holds_alternative<ControlCommand>(parsed)) << c.line;
            EXPECT_EQ(std::get<ControlCommand>(parsed).verb, c.verb) << c.line;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.line;
            EXPECT_NE(std::get<std::string>(parsed).find(c.errorPart), std::string::npos)
                << c.line << " -> " << std::get<std::string>(parsed);
        }
    }
}

// Quotes come off, inner blanks stay, and trailing blanks and the CR go. A multi-word firmware
// name is rejoined with single blanks, and send always leaves payloadBytes at 0.
TEST(ControlProtocol, SendAndFirmwareKeepTheirTexts) {
    struct Case {
        const char* line;
        const char* text;
        std::size_t payloadBytes;
    };
    // "send   @@Ah  ff " keeps the double blank between "@@Ah" and "ff" but loses the trailing
    // one.
    const Case cases[] = {
        {"send \"@@Cj\"", "@@Cj", 0},
        {"send   @@Ah  ff ", "@@Ah  ff", 0},
        {"send $PMOTG,GGA,0001\r", "$PMOTG,GGA,0001", 0},
        {"firmware 1200 ssr-128_3.84.hex", "ssr-128_3.84.hex", 1200},
        {"firmware --engine 48 UBX8 image.bin", "UBX8 image.bin", 48},
    };
    for (const Case& c : cases) {
        const ControlParse parsed = ParseControlCommand(c.line);
        ASSERT_TRUE(std::holds_alternative<ControlCommand>(parsed)) << c.line;
        EXPECT_EQ(std::get<ControlCommand>(parsed).text, c.text) << c.line;
        EXPECT_EQ(std::get<ControlCommand>(parsed).payloadBytes, c.payloadBytes) << c.line;
    }
}

// -33.875 and 58.25 are exact in binary; 151.2 is not, but strtod and the literal round it to the
// same double.
TEST(ControlProtocol, ReferenceSetKeepsItsNumbers) {
    const ControlParse parsed = ParseControlCommand("reference set -33.875 151.2 58.25");
    ASSERT_TRUE(std::holds_alternative<ControlCommand>(parsed));
    const ControlCommand& c = std::get<ControlCommand>(parsed);
    EXPECT_DOUBLE_EQ(c.latDeg, -33.875);
    EXPECT_DOUBLE_EQ(c.lonDeg, 151.2);
    EXPECT_DOUBLE_EQ(c.heightM, 58.25);
}

// Mirrors the switch in ControlCommandWrites: the status-like and warning verbs read, and every
// verb that starts, stops or sets something writes.
TEST(ControlProtocol, OnlyStatusReadsWithoutWriting) {
    EXPECT_FALSE(ControlCommandWrites(ControlVerb::Status));
    EXPECT_FALSE(ControlCommandWrites(ControlVerb::StatusJson));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::ReferenceSet));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::ReferenceFromAverage));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::ReferenceFromCurrent));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::Reinit));
    // The receiver's functions: starting and stopping change the receiver;
    // the survey's status and the warnings only read.
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::SelfTest));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::SurveyStart));
    EXPECT_TRUE(ControlCommandWrites(ControlVerb::SurveyStop));
    EXPECT_FALSE(ControlCommandWrites(ControlVerb::SurveyStatus));
    EXPECT_FALSE(ControlCommandWrites(ControlVerb::SelfTestWarning));
    EXPECT_FALSE(ControlCommandWrites(ControlVerb::SurveyWarning));
}

// The peer check with made-up credentials: daemon user 1000, socket group 50.
TEST(ControlProtocol, PeerAccess) {
    struct Case {
        const char* what;
        ControlPeer peer;
        bool groupWritable;
        ControlAccess expected;
    };
    // The "primary group" row shows that membership alone grants reading. The stranger rows show
    // that groupWritable grants nothing without membership in group 50.
    const Case cases[] = {
        {"root", {0, {0}}, false, ControlAccess::Write},
        {"the daemon's user", {1000, {1000}}, false, ControlAccess::Write},
        {"group member, group-writable", {1001, {1001, 50}}, true, ControlAccess::Write},
        {"group member, read-only group", {1001, {1001, 50}}, false, ControlAccess::Read},
        {"primary group is the socket's", {1002, {50}}, false, ControlAccess::Read},
        {"stranger", {1003, {1003, 51, 49}}, true, ControlAccess::None},
        {"stranger with no groups", {1004, {}}, true, ControlAccess::None},
    };
    for (const Case& c : cases) {
        // The owner is rebuilt for each row with daemon user 1000 and socket group 50; only
        // groupWritable varies.
        EXPECT_EQ(ControlAccessFor(c.peer, ControlSocketOwner{1000, 50, c.groupWritable}),
                  c.expected)
            << c.what;
    }
}

// The second row keeps only the first of the colon-separated directories. In the last two rows, an
// empty RUNTIME_DIRECTORY and a relative XDG value are both ignored, which gives an empty path.
TEST(ControlProtocol, DefaultSocketPath) {
    EXPECT_EQ(DefaultControlSocketPath("/run/horalux", "/run/user/1000"), "/run/horalux/control");
    EXPECT_EQ(DefaultControlSocketPath("/run/a:/run/b", nullptr), "/run/a/control");
    EXPECT_EQ(DefaultControlSocketPath(nullptr, "/run/user/1000"),
              "/run/user/1000/horalux/control");
    EXPECT_EQ(DefaultControlSocketPath("", "relative"), "");
    EXPECT_EQ(DefaultControlSocketPath(nullptr, nullptr), "");
}

}  // namespace
}  // namespace horalux
