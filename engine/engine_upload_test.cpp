// The u-blox engine procedure run by the view against the in-process
// simulated Synergy SSR-M8T on virtual time. The simulated receiver has no
// u-blox engine behind its pass-through ("@@Wb" 1 0x34 is echoed, nothing
// answers UBX), so through the engine only the refusal and the failure
// paths can be shown; the engine's answers and the verification outcomes
// are covered over a simulated engine link in
// receiver/engine_firmware_test.cpp.
#include "engine/engine_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "receiver/firmware_upload.h"

namespace horalux {
namespace {

using std::chrono::seconds;

// A fixed start for the simulated UTC clock, so every run sees the same time.
constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

// Drops every notice, so warnings raised during the rig's start need no handling.
class CNoNotices final : public INotifier {
  public:
    void Notify(NoticeKind, std::string_view) override {}
};

struct CSsrRig {
    // Uses the simulated receiver in MotorolaBinary mode with a dry-run clock setter, then
    // advances virtual time 5 s so that the start-up search has found the receiver before a test
    // acts.
    CSsrRig() {
        EXPECT_TRUE(profile.WriteString("GPS Interface", "Port", "SIM:SSR-M8T"));
        EXPECT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary"));
        EXPECT_TRUE(profile.WriteString("Time Sync", "Clock Setter", "dry-run"));
        view.OnCreate();
        view.OnStart();
        loop.AdvanceBy(seconds{5});
    }
    // BeginClosing stops the watch, logs and ports before the view is destroyed.
    ~CSsrRig() { view.BeginClosing(); }
    // True when the simulated receiver's command record holds exactly this command string.
    bool Received(std::string_view command) {
        const auto& record = view.SimulatedReceiver()->CommandRecord();
        return std::find(record.begin(), record.end(), command) != record.end();
    }

    CMemoryProfile profile;
    // The virtual monotonic time starts at 1000 s, and the UTC clock below is driven by this loop.
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CNoNotices notifier;
    CHoralView view{profile, loop, clock, notifier};
};

// Little-endian bytes of value: Word(0x00800000) gives 00 00 80 00.
std::string Word(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
    return out;
}

// An engine image: magic, S at 12, the end word at 20 (E = 64).
std::string EngineImage(std::string_view magic) {
    // Zero-filled, so only the magic, the start word and the end word carry values; the end word S
    // + 64 stays inside the 128 bytes.
    std::string image(128, '\0');
    image.replace(0, 4, magic);
    image.replace(12, 4, Word(0x00800000));
    image.replace(20, 4, Word(0x00800000 + 64));
    return image;
}

// Each case runs on a fresh rig. Every case must show the upload-failed line once, leave the
// upload flag and the busy guard cleared, and reinitialise only when it reached the receiver.
TEST(EngineUploadThroughTheView, NoOutcomeIsACompletedUpload) {
    struct Case {
        const char* name;
        std::string image;
        EngineCheckOutcome outcome;
        bool touchesReceiver;
        const char* line;  // the start of a line the procedure shows
    };
    // 40 bytes fails the size check; only the "UBX8" image gets past the image checks, so only it
    // sends the pass-through, and the missing engine answer fails the information poll.
    const Case cases[] = {
        {"unknown magic", EngineImage("ABCD"), EngineCheckOutcome::Refused, false,
         "Image magic word invalid"},
        {"too small", std::string(40, 'U'), EngineCheckOutcome::Refused, false,
         "Error: The image file is too small.\n"},
        {"no engine answers", EngineImage("UBX8"), EngineCheckOutcome::Failed, true,
         "GPS module information poll failed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSsrRig rig;
        ASSERT_EQ(rig.view.state.interfaceMode, InterfaceMode::MotorolaBinary);
        // Cleared after start-up, so the record holds only what the procedure sends.
        rig.view.SimulatedReceiver()->ClearCommandRecord();
        std::vector<std::string> lines;
        const EngineUploadResult r = RunEngineFirmwareUpload(
            rig.view, c.image, [&lines](std::string_view l) { lines.emplace_back(l); });
        // A bad image is an outcome, not a refusal: refusal stays empty because the port and the
        // view were free.
        EXPECT_EQ(r.refusal, "");
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_FALSE(r.written) << "the procedure has no writing step";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&c](const std::string& l) { return l.starts_with(c.line); }),
                  1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kUploadFailedLine)), 1);
        // The command record prints the byte 1 as <01>; 0x34 is the character '4'.
        EXPECT_EQ(rig.Received("@@Wb<01>4"), c.touchesReceiver)
            << "the pass-through is asked for only with a good image";
        EXPECT_EQ(r.reinitialised, c.touchesReceiver);
        if (c.touchesReceiver) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kEngineNotWrittenText)),
                      lines.end());
            EXPECT_TRUE(r.receiverFound) << "the receiver is found again at its own rate";
            // After the search the interface mode is the configured MotorolaBinary again.
            EXPECT_EQ(rig.view.state.interfaceMode, InterfaceMode::MotorolaBinary);
        }
        EXPECT_FALSE(rig.view.FirmwareUploadActive());
        EXPECT_FALSE(rig.view.Hub().ReceiverBusy());
        // No outcome's text may contain "complete", so no caller can report a finished upload.
        EXPECT_EQ(EngineOutcomeText(r.outcome).find("complete"), std::string_view::npos);
    }
}

TEST(EngineUploadThroughTheView, RefusedWhileAProcessorUploadRuns) {
    CSsrRig rig;
    // The view's upload flag alone is enough for a refusal; it is cleared again before the rig's
    // destructor closes the view.
    rig.view.SetFirmwareUploadActive(true);
    const EngineUploadResult r =
        RunEngineFirmwareUpload(rig.view, EngineImage("UBX8"), [](std::string_view) {});
    EXPECT_NE(r.refusal, "");
    rig.view.SetFirmwareUploadActive(false);
}

}  // namespace
}  // namespace horalux
