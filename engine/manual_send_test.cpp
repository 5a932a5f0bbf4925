// "send" of the control socket through the engine, against the in-process
// simulated M12+ on virtual time: what goes on the wire is what the preview
// shows, and the receiver's reply is found among its messages.
#include "engine/manual_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "receiver/manual_commands.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

// Drops every notice, so the rig's view reports to nothing.
class CNoNotices final : public INotifier {
  public:
    void Notify(NoticeKind, std::string_view) override {}
};

// The engine with the simulated M12+ ("SIM") in Motorola binary mode.
struct CManualRig {
    // withPort false leaves the port empty and the mode on Search, so the view finds no interface
    // mode. The five virtual seconds let the simulated receiver be set up before a test sends.
    explicit CManualRig(bool withPort = true) {
        EXPECT_TRUE(profile.WriteString("GPS Interface", "Port", withPort ? "SIM" : ""));
        EXPECT_TRUE(profile.WriteString("GPS Interface", "HORA Mode",
                                        withPort ? "Motorola Binary" : "Search"));
        EXPECT_TRUE(profile.WriteString("Time Sync", "Clock Setter", "dry-run"));
        view.OnCreate();
        view.OnStart();
        loop.AdvanceBy(seconds{5});
    }
    // The destructor body runs before the members are destroyed, so the view begins closing while
    // its loop, clock and profile still exist.
    ~CManualRig() { view.BeginClosing(); }
    // The commands the simulated receiver took, checksum and line end
    // removed, bytes outside 0x20..0x7E as "<hh>".
    std::vector<std::string> Received() {
        return view.SimulatedReceiver() == nullptr ? std::vector<std::string>{}
                                                   : view.SimulatedReceiver()->CommandRecord();
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CNoNotices notifier;
    CHoralView view{profile, loop, clock, notifier};
};

// XOR of every byte. The tests apply it to the body after "@@"; for "Cj", 0x43 ^ 0x6A = 0x29.
std::uint8_t Xor(std::string_view bytes) {
    std::uint8_t x = 0;
    for (const char c : bytes) {
        x ^= static_cast<std::uint8_t>(c);
    }
    return x;
}

TEST(ManualSend, WireEqualsPreviewAndTheReplyIsShown) {
    struct Case {
        const char* words;
        std::string body;        // the command without checksum
        const char* record;      // as the receiver records it
        const char* replyStart;  // nullptr: the receiver does not answer
    };
    // "@@Ha" with no parameters takes the default parameters and so equals "@@Ha 00". "@@Ah  f f"
    // shows that extra blanks and split hex digits still read as the single byte FF. The receiver
    // records bytes outside 0x20..0x7E as <hh>.
    const Case cases[] = {
        {"@@Cj", "@@Cj", "@@Cj", "@@Cj"},
        {"@@Ha 00", std::string("@@Ha\x00", 5), "@@Ha<00>", "@@Ha"},
        {"@@Ha", std::string("@@Ha\x00", 5), "@@Ha<00>", "@@Ha"},  // default parameters
        {"@@Ah  f f", std::string("@@Ah\xFF", 5), "@@Ah<FF>", nullptr},
    };
    CManualRig rig;
    ASSERT_EQ(rig.view.state.interfaceMode, InterfaceMode::MotorolaBinary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        rig.view.SimulatedReceiver()->ClearCommandRecord();
        const ManualSendResult r = SendManualCommandAndWait(rig.view, c.words, kManualReplyWait);
        ASSERT_EQ(r.error, "");
        // substr(2) skips the "@@" prefix, which the checksum leaves out.
        const std::uint8_t checksum = Xor(c.body.substr(2));
        EXPECT_EQ(r.wire, c.body + static_cast<char>(checksum) + "\r\n");
        // Two hex digits and the terminator, in the same upper-case form the result's checksum
        // preview uses.
        char preview[4];
        std::snprintf(preview, sizeof preview, "%02X", checksum);
        EXPECT_EQ(r.checksum, preview) << "the preview is the checksum on the wire";
        const std::vector<std::string> received = rig.Received();
        EXPECT_NE(std::find(received.begin(), received.end(), c.record), received.end())
            << "the receiver took the frame (its checksum is right)";
        if (c.replyStart != nullptr) {
            EXPECT_TRUE(r.reply.starts_with(c.replyStart)) << HexBytesText(r.reply);
            const std::vector<std::string> lines = ManualSendLines(r, kManualReplyWait);
            // lines[1] is the checksum line, so at least three lines means the reply line is
            // there.
            ASSERT_GE(lines.size(), 3U);
            EXPECT_EQ(lines[0], "sent: " + HexBytesText(r.wire));
            EXPECT_EQ(lines[2], "reply: " + HexBytesText(r.reply));
        } else {
            EXPECT_EQ(r.reply, "");
            EXPECT_EQ(ManualSendLines(r, kManualReplyWait).back(), "no reply within 3 s");
        }
    }
    // A further send of "@@Cj" must come back with a non-empty decoded text, not only raw bytes.
    EXPECT_NE(SendManualCommandAndWait(rig.view, "@@Cj", kManualReplyWait).replyText, "")
        << "the identification is decoded";
}

TEST(ManualSend, MalformedCommandsAreRefusedAndNothingIsSent) {
    struct Case {
        const char* words;
        std::string_view error;
    };
    // "@@Ah zz" has non-hex parameters, "Cj" lacks the "@@" prefix, "@@" has no command, and "   "
    // is blanks only.
    const Case cases[] = {
        {"@@Ah zz", kIllegalHexText},
        {"Cj", kImproperMessageText},
        {"@@", kImproperMessageText},
        {"   ", kImproperMessageText},
    };
    CManualRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        rig.view.SimulatedReceiver()->ClearCommandRecord();
        const ManualSendResult r = SendManualCommandAndWait(rig.view, c.words, kManualReplyWait);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.wire, "");
        // Half a second of virtual time lets any frame sent anyway reach the simulated receiver
        // before its record is read.
        rig.loop.AdvanceBy(milliseconds{500});
        // Only the starts of the refused commands are checked, so other entries in the record do
        // not fail the test.
        for (const std::string& taken : rig.Received()) {
            EXPECT_FALSE(taken.starts_with("@@Ah") || taken.starts_with("Cj")) << taken;
        }
    }
}

TEST(ManualSend, WithoutAReceiverModeNothingIsSent) {
    // Without a port and in Search mode, the view has no interface mode, so the first check
    // refuses before anything is built.
    CManualRig rig(false);
    const ManualSendResult r = SendManualCommandAndWait(rig.view, "@@Cj", kManualReplyWait);
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.wire, "");
}

}  // namespace
}  // namespace horalux
