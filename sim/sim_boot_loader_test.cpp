/*
 * Checks the loader on its own against a table of single lines and against a stream fed one
 * character at a time. Then, for each simulated receiver profile, it checks that the Wc command
 * switches the receiver into the loader. It also checks that the loader survives a power cycle
 * until it has taken an end record, and that the program answers commands again after the end
 * record.
 */
#include "sim/sim_boot_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocols/oncore/oncore_frame.h"
#include "sim/sim_oncore.h"
#include "sim/sim_receiver.h"

namespace horalux::sim {
namespace {

// One-character strings, so that an expected answer sequence can be built by concatenation.
const std::string kAck(1, kSimLoaderAck);
const std::string kNak(1, kSimLoaderNak);

struct LoaderLineCase {
    const char* name;
    std::string line;    // without its line end
    std::string answer;  // "" for none
};

// Each table line is tried with both line ends, and each try uses a fresh loader so that no end
// record or base carries over between cases.
TEST(SimBootLoaderTest, AnswersEachLineAsTheLoaderDoes) {
    const LoaderLineCase table[] = {
        {"data record", ":0400000001020304F2", kAck},
        {"lower-case digits", ":0400000001020304f2", kAck},
        {"segment record", ":020000021000EC", kAck},
        {"start record", ":0400000300003800C1", kAck},
        {"bad checksum", ":0400000001020304F3", kNak},
        {"count longer than data", ":0500000001020304F1", kNak},
        {"odd digit count", ":0400000001020304F", kNak},
        {"not a digit", ":04000000010203G4F2", kNak},
        {"too short", ":00", kNak},
        {"segment record of the wrong length", ":0100000210ED", kNak},
        {"end record", ":00000001FF", ""},
        {"not a record", "hello", ""},
        {"empty line", "", ""},
    };
    // The segment case with the wrong length, ":0100000210ED", has a correct checksum and byte
    // count, so its NAK comes only from its count of 1 instead of 2.
    for (const LoaderLineCase& c : table) {
        for (const std::string_view end : {"\r\n", "\n"}) {
            SCOPED_TRACE(c.name);
            CSimBootLoader loader;
            EXPECT_EQ(loader.Receive(c.line + std::string(end)), c.answer);
        }
    }
}

TEST(SimBootLoaderTest, KeepsTheDataAtItsAddressesUntilTheEndRecord) {
    CSimBootLoader loader;
    // Split anywhere: the answers come only at line ends.
    const std::string stream =
        ":0200100041426B\r\n"  // 0x0010: 'A' 'B'
        ":020000021000EC\r\n"  // segment 0x1000: base 0x10000
        ":010002004BB2\r\n"    // 0x10002: 'K'
        ":0200100041426C\r\n"  // bad checksum: nothing kept
        ":020000040002F8\r\n"  // linear 0x0002: base 0x20000
        ":01000000FF00\r\n"    // 0x20000: 0xFF
        ":00000001FF\r\n"      // end
        ":0100000011EE\r\n";   // after the end: passed over
    // Feeding one character per call checks that a partial line is held between calls and that
    // answers come only at line ends.
    std::string answers;
    for (const char c : stream) {
        answers += loader.Receive(std::string(1, c));
    }
    // The order is data, segment and data (ACK each), the bad checksum (NAK), then linear and data
    // (ACK each); the end record and the record after it add nothing.
    EXPECT_EQ(answers, kAck + kAck + kAck + kNak + kAck + kAck);
    const std::map<std::uint32_t, std::uint8_t> expected = {
        {0x10, 'A'}, {0x11, 'B'}, {0x10002, 'K'}, {0x20000, 0xFF}};
    EXPECT_EQ(loader.Image(), expected);
    EXPECT_TRUE(loader.EndSeen());
    EXPECT_EQ(loader.Acks(), 5);
    EXPECT_EQ(loader.Naks(), 1);
}

// Builds a framed command: "@@", the identity, the protocol checksum appended by the shared
// helper, then CR LF.
std::string Command(std::string_view identity) {
    return AppendMotorolaChecksum(std::string("@@") + std::string(identity)) + "\r\n";
}

TEST(SimBootLoaderTest, EveryMotorolaReceiverEntersItsLoaderOnWc) {
    for (const OncoreSimProfile& profile : OncoreSimProfiles()) {
        SCOPED_TRACE(std::string(profile.name));
        const std::unique_ptr<ISimReceiver> rx =
            MakeSimReceiver(profile.name, 9600, std::nullopt, SimScenario{});
        ASSERT_NE(rx, nullptr);
        auto* oncore = dynamic_cast<CSimOncoreReceiver*>(rx.get());
        ASSERT_NE(oncore, nullptr);
        // The first second lets the program produce its normal output, which is discarded so that
        // the later expectations see only what follows.
        rx->OnSecond(1'000'000'000);
        (void)rx->TakeOutput();
        EXPECT_EQ(oncore->BootLoader(), nullptr);

        rx->Receive(Command("Wc"));
        ASSERT_NE(oncore->BootLoader(), nullptr);
        EXPECT_EQ(rx->TakeOutput(), kSimLoaderAnnouncement);
        rx->OnSecond(1'000'000'001);
        EXPECT_EQ(rx->TakeOutput(), "") << "the program's outputs have stopped";
        // The leading CR LF is an empty line that the loader passes over, so only the record is
        // answered.
        rx->Receive("\r\n:0100000011EE\r\n");
        EXPECT_EQ(rx->TakeOutput(), kAck);
        rx->Receive(Command("Cj"));
        EXPECT_EQ(rx->TakeOutput(), "") << "the loader does not speak the protocol";

        // No end record has been taken yet, so the receiver comes back up in its loader and
        // announces it again.
        rx->PowerCycle();
        ASSERT_NE(oncore->BootLoader(), nullptr) << "no end record: still no program";
        EXPECT_EQ(rx->TakeOutput(), kSimLoaderAnnouncement);
        // The end record completes a load; from here on the program handles commands even before
        // the next power cycle.
        rx->Receive(":00000001FF\r\n");
        EXPECT_TRUE(oncore->BootLoader()->EndSeen());
        EXPECT_EQ(oncore->LoadsCompleted(), 1);
        EXPECT_EQ(rx->TakeOutput(), "") << "the end record has no answer";
        rx->Receive(Command("Cj"));
        EXPECT_TRUE(rx->TakeOutput().starts_with("@@Cj"))
            << "the program runs after the end record";
        rx->PowerCycle();
        EXPECT_EQ(oncore->BootLoader(), nullptr) << "a whole image: the program starts";
    }
}

}  // namespace
}  // namespace horalux::sim
