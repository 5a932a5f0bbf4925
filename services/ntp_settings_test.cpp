/*
 * Checks how stored profile values load and are replaced, the mapping from settings to server
 * config, and CTimeServerControl's start, menu commands and overrides. The control tests use a
 * real CNtpServerThread on a free loopback port and read the effects back from the server's
 * Protocol/IsServing and the in-memory profile.
 */
#include "services/ntp_settings.h"
#include "services/udp_test_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"

namespace horalux {
namespace {

TEST(NtpServerSettings, StoredValuesAndTheirReplacements) {
    struct Case {
        const char* key;
        std::optional<std::string> stored;
        std::optional<std::string> afterLoad;  // stored text after loading
    };
    // Values are stored as text and read back as text after loading. An absent key stays absent,
    // so loading writes only replacements and never defaults.
    const Case cases[] = {
        {"NTP Server Active", std::nullopt, std::nullopt},
        {"NTP Server Active", "1", "1"},
        {"NTP Server Active", "2", "2"},
        {"NTP Server Active", "3", "0"},
        {"NTP Server Active", "-1", "0"},
        {"NTP Server Port", "5123", "5123"},
        {"NTP Server Port", "65536", "0"},
        {"NTP Server Port", "-5", "0"},
        {"NTP Server Rate Limit", "0", "0"},
        {"NTP Server Rate Limit", "-2", "16"},
    };
    for (const Case& c : cases) {
        // A fresh profile for each case keeps one case's write-back from affecting the next.
        CMemoryProfile profile;
        if (c.stored) {
            (void)profile.WriteString("Frame", c.key, *c.stored);
        }
        (void)LoadNtpServerSettings(profile);
        EXPECT_EQ(profile.Find("Frame", c.key), c.afterLoad)
            << c.key << " stored as " << c.stored.value_or("(absent)");
    }

    CMemoryProfile profile;
    (void)profile.WriteInt("Frame", "NTP Server Active", 2);
    (void)profile.WriteInt("Frame", "NTP Server Port", 5123);
    (void)profile.WriteString("Frame", "NTP Server Address", "::1");
    (void)profile.WriteInt("Frame", "NTP Server Rate Limit", 5);
    // Round trip of all four keys; menu state 2 loads as SNTP.
    const NtpServerSettings s = LoadNtpServerSettings(profile);
    EXPECT_EQ(s.menuState, NtpMenuState::Sntp) << "menu state 2 is SNTP";
    EXPECT_EQ(s.port, 5123);
    EXPECT_EQ(s.bindAddress, "::1");
    EXPECT_EQ(s.rateLimitPerSecond, 5U);

    CMemoryProfile empty;
    // An empty profile yields the struct defaults: Disable, port 0, every address, 16 per second.
    const NtpServerSettings defaults = LoadNtpServerSettings(empty);
    EXPECT_EQ(defaults.menuState, NtpMenuState::Disable);
    EXPECT_EQ(defaults.port, 0);
    EXPECT_EQ(defaults.bindAddress, "");
    EXPECT_EQ(defaults.rateLimitPerSecond, 16U);
}

TEST(NtpServerSettings, PortZeroMeansTheProtocolsStandardPort) {
    NtpServerSettings s;
    EXPECT_EQ(MakeNtpServerConfig(s, TimeServerProtocol::Sntp).port, 123);
    EXPECT_EQ(MakeNtpServerConfig(s, TimeServerProtocol::Rfc868).port, 37);
    s.port = 5000;
    s.rateLimitPerSecond = 10;
    const NtpServerConfig c = MakeNtpServerConfig(s, TimeServerProtocol::Rfc868);
    EXPECT_EQ(c.port, 5000);
    EXPECT_EQ(c.rateLimitPerSecond, 10U);
    // Burst is twice the rate: 2 × 10 = 20.
    EXPECT_EQ(c.rateLimitBurst, 20U);
    EXPECT_EQ(ProtocolOfMenuState(NtpMenuState::Sntp), TimeServerProtocol::Sntp);
    EXPECT_EQ(ProtocolOfMenuState(NtpMenuState::Rfc868), TimeServerProtocol::Rfc868);
    EXPECT_EQ(ProtocolOfMenuState(NtpMenuState::Disable), std::nullopt);
}

class TimeServerControlTest : public ::testing::Test {
  protected:
    // Loopback and a free port let the menu commands open real sockets without the privileged
    // standard ports 123 and 37.
    TimeServerControlTest() {
        (void)profile.WriteString("Frame", "NTP Server Address", "127.0.0.1");
        (void)profile.WriteInt("Frame", "NTP Server Port", test_support::FreeLoopbackUdpPort());
    }
    std::optional<std::string> Stored() const { return profile.Find("Frame", "NTP Server Active"); }

    CSimClock clock;
    CPollEventLoop loop;
    CRecordingNotifier notifier;
    CTimeServerSyncState sync;
    CMemoryProfile profile;
    CNtpServerThread server{clock, loop, notifier, sync};
    // Declared after the profile and the server so that it is destroyed before both of them.
    CTimeServerControl control{profile, server};
};

TEST_F(TimeServerControlTest, StartsFromTheStoredMenuState) {
    (void)profile.WriteInt("Frame", "NTP Server Active", 2);
    control.StartFromProfile();
    EXPECT_EQ(server.Protocol(), TimeServerProtocol::Sntp);
    EXPECT_TRUE(control.IsChecked(NtpMenuState::Sntp));
    EXPECT_FALSE(control.IsChecked(NtpMenuState::Disable));
}

TEST_F(TimeServerControlTest, MenuCommandsSwitchStopAndStore) {
    control.StartFromProfile();
    // With nothing stored, the loaded state is Disable, so StartFromProfile serves nothing.
    EXPECT_FALSE(server.IsServing()) << "absent state is Disable";
    EXPECT_TRUE(control.IsChecked(NtpMenuState::Disable));

    control.SelectRfc868();
    EXPECT_EQ(server.Protocol(), TimeServerProtocol::Rfc868);
    EXPECT_EQ(Stored(), "1");
    control.SelectSntp();
    // Both protocols use the profile's port, so this Serve only succeeds if switching released the
    // RFC 868 socket.
    EXPECT_EQ(server.Protocol(), TimeServerProtocol::Sntp) << "same port, reopened";
    EXPECT_EQ(Stored(), "2");
    EXPECT_TRUE(control.IsChecked(NtpMenuState::Sntp));
    control.Disable();
    EXPECT_FALSE(server.IsServing());
    EXPECT_EQ(Stored(), "0");
    EXPECT_TRUE(control.IsChecked(NtpMenuState::Disable));
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(TimeServerControlTest, PortInUseKeepsTheChoiceAndNotifies) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(profile.ReadInt("Frame", "NTP Server Port", 0)));
    // Holds the profile's port so that the server's bind fails.
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    control.SelectSntp();
    ::close(holder);
    EXPECT_FALSE(server.IsServing());
    EXPECT_TRUE(control.IsChecked(NtpMenuState::Sntp)) << "the menu shows the chosen protocol";
    // Select stores the state even though Serve failed.
    EXPECT_EQ(Stored(), "2") << "stored before the port is known to be open";
    ASSERT_EQ(notifier.Notices().size(), 1U);
    EXPECT_EQ(notifier.Notices()[0].text, kNtpServerOpenErrorText);
}

TEST_F(TimeServerControlTest, CommandLineOverridesAreNotStored) {
    (void)profile.WriteInt("Frame", "NTP Server Active", 2);
    NtpServerOverrides o;
    o.menuState = NtpMenuState::Rfc868;
    // The port override replaces the stored port, and BoundPort shows the override was used.
    o.port = test_support::FreeLoopbackUdpPort();
    control.SetOverrides(o);
    control.StartFromProfile();
    EXPECT_EQ(server.Protocol(), TimeServerProtocol::Rfc868);
    EXPECT_EQ(server.BoundPort(), o.port);
    // The menu-state override was applied but not written back; the stored value stays 2.
    EXPECT_EQ(Stored(), "2");
}

}  // namespace
}  // namespace horalux
