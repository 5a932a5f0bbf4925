// The receiver's self test and survey through the engine as the daemon runs
// it, against the in-process simulated receivers on virtual time: which
// command each receiver gets (the exact bytes on the wire), the self-test
// result text, and the survey's progress until the receiver holds the
// surveyed position.
#include "engine/receiver_functions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"

namespace horalux {
namespace {

using std::chrono::seconds;

// After the program's build date, so the receiver's dates are taken as they
// are.
constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4U];
        out += kDigits[b & 0x0FU];
    }
    return out;
}

// The bytes of an echoed command: the echo shows each byte outside
// 0x20..0x7E as "<hh>".
std::string EchoBytes(std::string_view echo) {
    std::string bytes;
    for (std::size_t i = 0; i < echo.size(); ++i) {
        if (echo[i] == '<' && i + 3 < echo.size() && echo[i + 3] == '>') {
            bytes += static_cast<char>(std::stoi(std::string(echo.substr(i + 1, 2)), nullptr, 16));
            i += 3;
        } else {
            bytes += echo[i];
        }
    }
    return bytes;
}

class CEchoRecorder final : public IRawEchoSink {
  public:
    void EchoRaw(std::string_view text) override {
        if (text.starts_with("<- ")) {
            sent.push_back(Hex(EchoBytes(text.substr(3))));
        }
    }
    // Commands as sent with their checksums (the frame's CR LF is not
    // echoed), in hexadecimal.
    std::vector<std::string> sent;
};

// A view on a simulated receiver ("SIM", "SIM:UT+", "SIM:u-blox") in an
// interface mode, set up and running in 3-D navigation.
class CFunctionRig {
  public:
    CFunctionRig(const char* port, const char* mode, std::int32_t surveySeconds = 0) {
        const bool ok = profile.WriteString("GPS Interface", "Port", port) &&
                        profile.WriteString("GPS Interface", "HORA Mode", mode) &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", 0) &&
                        profile.WriteString("Time Sync", "Clock Setter", "dry-run");
        EXPECT_TRUE(ok) << "the settings are stored";
        sim::SimScenario scenario;
        scenario.surveySeconds = surveySeconds;
        view.SetSimScenario(scenario);
        view.SetStatusTextOutput([this](std::string_view text) { statusTexts.emplace_back(text); });
        view.OnCreate();
        view.Hub().SetRawEchoSink(&echo);
        view.Hub().SetRawEchoOn(true);
        view.OnStart();
        loop.AdvanceBy(seconds{30});
    }
    ~CFunctionRig() {
        view.Hub().SetRawEchoSink(nullptr);
        view.BeginClosing();
    }
    CFunctionRig(const CFunctionRig&) = delete;
    CFunctionRig& operator=(const CFunctionRig&) = delete;

    void Run(seconds d) { loop.AdvanceBy(d); }
    // Forgets what was sent and received so far.
    void Mark() {
        echo.sent.clear();
        view.SimulatedReceiver()->ClearCommandRecord();
    }
    [[nodiscard]] const std::vector<std::string>& Received() {
        return view.SimulatedReceiver()->CommandRecord();
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
    CEchoRecorder echo;
    std::vector<std::string> statusTexts;
};

// The 12-channel generation gets "@@Ia", every other Motorola model "@@Fa"
// (the VP is the 8-channel receiver identified as model 10); the reply
// becomes the receiver ID text and reaches the status output.
TEST(ReceiverFunctions, SelfTestCommandAndResultByModel) {
    struct Case {
        const char* name;
        const char* port;
        std::optional<ReceiverModel> model;  // set after the identification
        const char* wire;                    // command and checksum
        const char* firstLine;
    };
    const Case cases[] = {
        {"M12+", "SIM", std::nullopt, "4040496128", "@@Ia Antenna Sense: OK"},
        {"UT+", "SIM:UT+", std::nullopt, "4040466127", "@@Fa Antenna Undercurrent: PASS"},
        {"VP", "SIM:UT+", ReceiverModel::Vp, "4040466127", "@@Fa RTC Comm & Time: PASS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFunctionRig rig(c.port, "Motorola Binary");
        ASSERT_NE(rig.view.state.identity.rxModel, ReceiverModel::Unknown) << "identified";
        if (c.model) {
            rig.view.state.identity.rxModel = *c.model;
        }
        ASSERT_TRUE(rig.view.SelfTestEnabled());
        rig.Mark();
        const ReceiverFunctionResult result = rig.view.StartSelfTest();
        EXPECT_EQ(result.outcome, ReceiverFunctionOutcome::Sent);
        ASSERT_EQ(rig.echo.sent, std::vector<std::string>{c.wire});
        EXPECT_EQ(rig.view.RxIdText().SelfTestReplies(), 0U);
        rig.Run(seconds{2});
        EXPECT_EQ(rig.Received().front(), result.text);
        ASSERT_EQ(rig.view.RxIdText().SelfTestReplies(), 1U);
        const std::string& text = rig.view.RxIdText().LastSelfTestText();
        EXPECT_TRUE(text.starts_with(std::string(c.firstLine) + "\n")) << text;
        EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
        EXPECT_NE(std::find(rig.statusTexts.begin(), rig.statusTexts.end(),
                            "self test: " + std::string(c.firstLine)),
                  rig.statusTexts.end());
    }
}

// The u-blox receiver refuses the self test with its text and is sent
// nothing; its survey is exactly the three frames.
TEST(ReceiverFunctions, UbloxSelfTestRefusedSurveySendsThreeFrames) {
    CFunctionRig rig("SIM:u-blox", "u-blox UBX", 8);
    ASSERT_EQ(rig.view.state.interfaceMode, InterfaceMode::UbloxUbx);
    EXPECT_FALSE(rig.view.SelfTestEnabled());
    EXPECT_TRUE(rig.view.SelfSurveyEnabled());
    rig.Mark();
    const ReceiverFunctionResult refused = rig.view.StartSelfTest();
    EXPECT_EQ(refused.outcome, ReceiverFunctionOutcome::Refused);
    EXPECT_EQ(refused.text, "Self Test ius not supported on u-blox based receivers.");
    rig.Run(seconds{1});
    EXPECT_TRUE(rig.echo.sent.empty());
    EXPECT_TRUE(rig.Received().empty());

    // The set-up switched TIM-SVIN on: the receiver reports no survey.
    EXPECT_FALSE(rig.view.Survey().active);
    EXPECT_FALSE(rig.view.Survey().valid);
    const ReceiverFunctionResult started = rig.view.StartSelfSurvey();
    EXPECT_EQ(started.outcome, ReceiverFunctionOutcome::Sent);
    EXPECT_EQ(started.text, "UBX 06 01, UBX 06 1D, UBX 06 3D");
    EXPECT_EQ(rig.echo.sent,
              (std::vector<std::string>{
                  "B562060103000D04011C6F",
                  "B562061D1C0001000000000000000000000000000000A00F000090130000D00700006926",
                  "B562063D1C0001000000000000000000000000000000A00F000090130000D00700008906"}));
    rig.Run(seconds{4});
    SurveyStatus s = rig.view.Survey();
    EXPECT_EQ(s.source, SurveyStatus::Source::Ublox);
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.valid);
    EXPECT_GE(s.durationS, 2);
    EXPECT_GE(s.observations.value_or(0), 2U);
    EXPECT_EQ(rig.view.state.navigationState, 2) << "Surveying";
    const std::int64_t earlier = s.durationS;
    rig.Run(seconds{10});
    s = rig.view.Survey();
    EXPECT_FALSE(s.active);
    EXPECT_TRUE(s.valid);
    EXPECT_GT(s.durationS, earlier);
    ASSERT_TRUE(s.accuracyM.has_value());
    EXPECT_GT(*s.accuracyM, 0.0);
    EXPECT_EQ(rig.view.state.navigationState, 1) << "Position Hold";
    EXPECT_TRUE(SurveyStatusLines(s).front().starts_with("survey: u-blox survey-in valid, "));

    // Stop: time mode off, and the reports come back to say so.
    rig.Mark();
    EXPECT_EQ(rig.view.StopSelfSurvey().outcome, ReceiverFunctionOutcome::Sent);
    EXPECT_EQ(rig.echo.sent.size(), 3U);
    rig.Run(seconds{3});
    s = rig.view.Survey();
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.valid);
}

// A 12-channel receiver surveys with "@@Gd" 3, the 8-channel UT+ with
// "@@At" 2; the survey runs until the receiver holds the surveyed position.
// The UT (model 8) has no survey: nothing is sent.
TEST(ReceiverFunctions, MotorolaSurveyRunsIntoPositionHold) {
    struct Case {
        const char* name;
        const char* port;
        std::optional<ReceiverModel> model;
        bool enabled;
        const char* startWire;
        const char* stopWire;
    };
    const Case cases[] = {
        {"M12+", "SIM", std::nullopt, true, "404047640320", "404047640023"},
        {"UT+", "SIM:UT+", std::nullopt, true, "404041740237", "404041740035"},
        {"UT", "SIM:UT+", ReceiverModel::Ut, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFunctionRig rig(c.port, "Motorola Binary", 10);
        if (c.model) {
            rig.view.state.identity.rxModel = *c.model;
        }
        EXPECT_EQ(rig.view.SelfSurveyEnabled(), c.enabled);
        rig.Mark();
        const ReceiverFunctionResult started = rig.view.StartSelfSurvey();
        if (!c.enabled) {
            EXPECT_EQ(started.outcome, ReceiverFunctionOutcome::NotEnabled);
            EXPECT_EQ(rig.view.StopSelfSurvey().outcome, ReceiverFunctionOutcome::NotEnabled);
            rig.Run(seconds{1});
            EXPECT_TRUE(rig.echo.sent.empty());
            EXPECT_TRUE(rig.Received().empty());
            continue;
        }
        EXPECT_EQ(started.outcome, ReceiverFunctionOutcome::Sent);
        EXPECT_EQ(rig.echo.sent, std::vector<std::string>{c.startWire});
        rig.Run(seconds{4});
        SurveyStatus s = rig.view.Survey();
        EXPECT_EQ(s.source, SurveyStatus::Source::Motorola);
        EXPECT_TRUE(s.active);
        EXPECT_GE(s.durationS, 2);
        EXPECT_EQ(rig.view.state.navigationState, 2) << "Surveying";
        rig.Run(seconds{10});
        s = rig.view.Survey();
        EXPECT_FALSE(s.active);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(rig.view.state.navigationState, 1) << "Position Hold";
        rig.Mark();
        EXPECT_EQ(rig.view.StopSelfSurvey().outcome, ReceiverFunctionOutcome::Sent);
        EXPECT_EQ(rig.echo.sent, std::vector<std::string>{c.stopWire});
        rig.Run(seconds{2});
        EXPECT_EQ(rig.view.state.navigationState, 0) << "Navigating";
    }
}

// Without a receiver port nothing can be sent: each function says so.
TEST(ReceiverFunctions, RefusedWithoutAReceiverPort) {
    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary"));
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
    view.OnCreate();
    view.state.identity.rxModel = ReceiverModel::M12Plus;
    view.state.identity.rxChannels = 12;
    ASSERT_TRUE(view.SelfTestEnabled());
    for (const ReceiverFunctionResult& r :
         {view.StartSelfTest(), view.StartSelfSurvey(), view.StopSelfSurvey()}) {
        EXPECT_EQ(r.outcome, ReceiverFunctionOutcome::Refused);
        EXPECT_EQ(r.text, "No GPS receiver port is configured.");
    }
    view.BeginClosing();
}

// The watch of a Motorola survey: interrupted or ended in hold.
TEST(ReceiverFunctions, MotorolaSurveyWatchFollowsTheNavigationState) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> states;  // one a second
        bool active, valid;
        std::int64_t durationS;
        const char* text;
    };
    const Case cases[] = {
        {"none", {0, 0, 1}, false, false, 0, "no survey reported"},
        {"running",
         {0, 2, 2, 2},
         true,
         false,
         2,
         "survey: Motorola auto-survey running, seen for 2 s"},
        {"held",
         {2, 2, 2, 1, 1},
         false,
         true,
         3,
         "survey: Motorola auto-survey done, position surveyed, seen for 3 s"},
        {"interrupted",
         {2, 2, 0, 0},
         false,
         false,
         2,
         "survey: Motorola auto-survey interrupted (resumes where it left off when started again), "
         "seen for 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMotorolaSurveyWatch watch;
        MonoTime now{seconds{100}};
        for (const std::int32_t state : c.states) {
            watch.NoteNavigationState(state, now);
            now += seconds{1};
        }
        const SurveyStatus s = watch.Status(now - seconds{1});
        EXPECT_EQ(s.active, c.active);
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.durationS, c.durationS);
        EXPECT_EQ(SurveyStatusLines(s), std::vector<std::string>{c.text});
    }
}

}  // namespace
}  // namespace horalux
