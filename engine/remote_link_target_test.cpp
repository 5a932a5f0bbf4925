// The remote control link's commands answered by the real engine: a
// CHoralView with an in-process simulated receiver on virtual time.
#include "engine/remote_link_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "logs/tic_log_test_support.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "position/geoid.h"

namespace horalux {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kStartUtc = 1'924'992'000 + 100 * 86400;  // day 101 of 2031

// Members are built in declaration order, so each one handed to a later constructor (dir and
// profile before the view, loop before clock, view before engine, engine before link) must be
// declared above it.
class RemoteLinkEngineTest : public ::testing::Test {
  protected:
    RemoteLinkEngineTest() {
        // The profile is filled before the view is created and started; the TIC log folder is the
        // scratch folder, which is why the log commands below find their files inside dir.
        const bool ok = profile.WriteString("GPS Interface", "Port", "SIM") &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary") &&
                        profile.WriteString("HoraView", "TIC Log File Prefix", "STA") &&
                        profile.WriteInt("HoraView", "TIC Log File Style", 1) &&
                        profile.WriteString("HoraView", "TIC Log File Directory", dir.Dir());
        // EXPECT rather than ASSERT: fatal gtest assertions cannot be used in a constructor.
        EXPECT_TRUE(ok);
        view.OnCreate();
        view.OnStart();
    }
    // Only the reply text is compared; a command that sends no answer gives an empty string.
    std::string Run(std::string_view line) { return link.ProcessLine(line).bytes; }
    [[nodiscard]] bool Exists(std::string_view file) const {
        // Dir() is joined to the name with no separator, so it already ends with one, as the
        // expected replies below also assume.
        return std::filesystem::exists(dir.Dir() + std::string(file));
    }

    test::CScratchDir dir;
    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
    // The version string here is what the VERSION command answers.
    CRemoteLinkEngine engine{view, profile, "3.1.4"};
    // The interpreter needs the engine, so link must stay declared after engine.
    CRemoteLinkInterpreter link{engine, "", false};
};

TEST_F(RemoteLinkEngineTest, ReferenceLocationIsSetFromTheCoordinateTexts) {
    EXPECT_EQ(Run("$PQVXL,VERSION"), "$PQVXL,VERSION,3.1.4\r\n");
    // The answer gives the height above the ellipsoid, which is the 400 m sea-level height plus
    // the local geoid separation. It is printed with two decimals before the sea-level height.
    const double hae = 400.0 + GeoidSeparation(47.5, 8.25);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "$PQVXL,REFLOC,47.5000000,  8.2500000,%0.2f,400.00\r\n", hae);
    // Degrees and minutes in the text: 47 30 N is 47 + 30/60 = 47.5, and 8 15 E is 8 + 15/60 =
    // 8.25.
    EXPECT_EQ(Run("$PQVXL,REFLOC,47 30 N,8 15 E,400"), expected);
    EXPECT_EQ(Run("$PQVXL,REFLOC"), expected);
    EXPECT_EQ(view.Nav().GetReferenceLocation().mslM, 400.0);
    // A latitude of 95 degrees is outside ±90, so the command is refused.
    EXPECT_EQ(Run("$PQVXL,REFLOC,95,8,400"), "$PQVXL,REFLOC,ERROR\r\n");
    EXPECT_EQ(Run("$PQVXL,REFLOC"), expected) << "a refused location changes nothing";
}

TEST_F(RemoteLinkEngineTest, TicLogCommandsRunTheSetInTheLogFolder) {
    const std::string prefix = "$PQVXL,TICLOG,NEW," + dir.Dir();
    // The lower-case "space" comes back as "SPACE". ALINT20000 stores 20000 as the internal
    // averaging period in the profile.
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW,Site100A,space,TI0,ALINT20000"),
              prefix + "Site100A,SPACE,TI0,ALINT20000,CREATED\r\n");
    EXPECT_TRUE(Exists("Site100A_PORT_01.prn"));
    EXPECT_EQ(profile.ReadInt("TIC Interface", "Internal Averaging Period", 0), 20000);
    EXPECT_EQ(Run("$PQVXL,TICLOG,STATUS"),
              "$PQVXL,TICLOG,STATUS," + dir.Dir() + "Site100A,OPENED\r\n");
    EXPECT_EQ(Run("$PQVXL,TICLOG,CLOSE"),
              "$PQVXL,TICLOG,CLOSE," + dir.Dir() + "Site100A,CLOSED\r\n");
    // The default of 1 makes a read of 0 prove that CLOSE wrote the flag.
    EXPECT_EQ(profile.ReadInt("HoraView", "TIC Log Open", 1), 0);
    // The files exist: a new set replaces them only when asked.
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW,Site100A,SPACE"), prefix + "Site100A,SPACE,\r\n");
    // The refused NEW left no set open.
    EXPECT_EQ(Run("$PQVXL,TICLOG,STATUS"), "$PQVXL,TICLOG,STATUS,CLOSED\r\n");
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW,Site100A,SPACE,REPLACE"),
              prefix + "Site100A,SPACE,REPLACE,CREATED\r\n");
    EXPECT_EQ(Run("$PQVXL,TICLOG,OPEN,Site100A,SPACE"),
              "$PQVXL,TICLOG,OPEN," + dir.Dir() + "Site100A,SPACE,OPENED\r\n");
    // Names that break the rule or leave the folder.
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW,Site100B"), prefix + "Site100B,BADFILENAME\r\n");
    // A name that climbs out of the folder is echoed as given, without the folder in front.
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW,../Site100A"),
              "$PQVXL,TICLOG,NEW,../Site100A,BADFILENAME\r\n");
    // The default name is the stored prefix (the last set stored "Site")
    // and today's day in the folder, in the stored style.
    EXPECT_EQ(Run("$PQVXL,TICLOG,NEW"), prefix + "Site31101A,CREATED\r\n");
    EXPECT_TRUE(Exists("Site31101A_PORT_01.prn"));
}

// The GPS data log commands reach the view's log in the log folder: one
// log at a time, no replacing without REPLACE, an unknown type opens none.
TEST_F(RemoteLinkEngineTest, GpsLogsAndTicDataAnswerFromTheEngine) {
    // The fixture sets only the TIC log folder; the GPS log folder must be set here.
    ASSERT_TRUE(profile.WriteString("HoraView", "GPS Log File Directory", dir.Dir()));
    EXPECT_EQ(Run("$PQVXL,LOG,STATUS"), "$PQVXL,LOG,STATUS,CLOSED\r\n");
    EXPECT_EQ(Run("$PQVXL,LOG,NEW,NMEA,day.txt"), "$PQVXL,LOG,NEW,NMEA,day.txt,CREATED\r\n");
    EXPECT_TRUE(Exists("day.txt"));
    EXPECT_EQ(Run("$PQVXL,LOG,STATUS"), "$PQVXL,LOG,STATUS,OPENED,NMEA,day.txt\r\n");
    EXPECT_EQ(Run("$PQVXL,LOG,NEW,RAW,raw.txt"), "$PQVXL,LOG,NEW,RAW,raw.txt,FAILED\r\n")
        << "one GPS log at a time";
    loop.AdvanceBy(seconds(3));
    EXPECT_EQ(Run("$PQVXL,LOG,CLOSE"), "$PQVXL,LOG,CLOSE,CLOSED\r\n");
    EXPECT_EQ(Run("$PQVXL,LOG,STATUS"), "$PQVXL,LOG,STATUS,CLOSED\r\n");
    // CLOSE kept day.txt, so a second NEW without REPLACE is refused.
    EXPECT_EQ(Run("$PQVXL,LOG,NEW,NMEA,day.txt"), "$PQVXL,LOG,NEW,NMEA,day.txt,FAILED\r\n")
        << "an existing file is replaced only when asked";
    EXPECT_EQ(Run("$PQVXL,LOG,OPEN,BINARY,day.txt"), "$PQVXL,LOG,OPEN,BINARY,day.txt,OPENED\r\n");
    EXPECT_EQ(Run("$PQVXL,LOG,STATUS"), "$PQVXL,LOG,STATUS,OPENED,BINARY,day.txt\r\n");
    EXPECT_EQ(Run("$PQVXL,LOG,CLOSE"), "$PQVXL,LOG,CLOSE,CLOSED\r\n");
    // An unknown log type is refused, and no file is created.
    EXPECT_EQ(Run("$PQVXL,LOG,NEW,WEIRD,w.txt"), "$PQVXL,LOG,NEW,WEIRD,w.txt,FAILED\r\n");
    EXPECT_FALSE(Exists("w.txt"));
    // ALWAYS answers with an empty value and sets every port's time subscription to -1.
    EXPECT_EQ(Run("$PQVXL,TICDATA,TIME,ALWAYS"), "$PQVXL,TICDATA,TIME,\r\n");
    for (int port = 1; port <= 8; ++port) {
        EXPECT_EQ(view.Tic().Processor().Port(port).timeSubscription, -1) << port;
    }
    // OFF sends no reply and puts the subscription back to 0, checked here on port 3.
    EXPECT_EQ(Run("$PQVXL,TICDATA,TIME,OFF"), "");
    EXPECT_EQ(view.Tic().Processor().Port(3).timeSubscription, 0);
}

}  // namespace
}  // namespace horalux
