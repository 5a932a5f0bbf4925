/*
 * Simulates the receiver on top of CSimReceiverFrame. ReceiveBytes feeds bytes to the command
 * parser, and OnCommand sorts each framed command into a request, which OnRequest answers at once,
 * or a setting, which one of the Set methods stores in settings. Once per second, EmitSecond
 * builds a new epoch from the sky model and the settings, keeps it in lastEpoch and sends each
 * message whose identity is in settings.continuous. Requests for periodic messages are answered
 * from lastEpoch, so they carry the latest second's data and are empty before the first second.
 * ResetToPowerUp returns the settings and the solution state to their starting values.
 */
#include "sim/sim_cmc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "protocols/nmea/nmea_format.h"

namespace horalux::sim {
namespace {

constexpr std::int32_t kDefaultRate = 9600;
// Angles in payloads are in radians, so they are converted with this factor on reading.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The access codes the receiver requires.
constexpr std::string_view kCommandAccessCode = "KXVT-517";
// SetOperatingMode compares these three codes as prefixes; each differs from the others at its
// sixth character, so at most one can match a payload.
constexpr std::string_view kNavigationCode = "KXVT-J17";
constexpr std::string_view kPositionHoldCode = "KXVT-N";

// Exact payload lengths; a command of any other length is refused.
constexpr std::size_t kOperatingModeLength = 32;
constexpr std::size_t kMaskLength = 12;
constexpr std::size_t kTimeLength = 15;
constexpr std::size_t kTimingLength = 27;

// Satellites used for a solution: navigation, position hold.
constexpr std::int32_t kNavigationSatellites = 4;
constexpr std::int32_t kHoldSatellites = 1;

// The receiver's oscillator: its frequency offset (ppm), and the bias it
// starts with (ns); the receiver keeps the bias within half a millisecond
// by whole-millisecond steps.
constexpr double kDriftPpm = 0.215;
constexpr double kStartBiasNs = 12345.0;
constexpr double kBiasWrapNs = 1e6;
// The measurement epoch lies this many ns before the whole second (as a
// real Superstar II's stamps show, about 3 us).
constexpr std::int32_t kEarliestResidualNs = -3100;
constexpr std::int32_t kLatestResidualNs = -2700;
// The messages sent every second, in the order a Superstar II sends them.
constexpr std::array<std::uint8_t, 3> kOutputOrder = {kCmcNavigationData, kCmcTimingStatus,
                                                      kCmcVisibility};

// Little-endian reader over a payload; reads beyond its end give 0.
class CPayloadReader {
  public:
    // Holds only a view, so the payload must outlive the reader; every use below keeps both in the
    // same function.
    explicit CPayloadReader(std::string_view payload) : data(payload) {}
    [[nodiscard]] std::uint32_t U1(std::size_t at) const {
        return at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0U;
    }
    [[nodiscard]] std::uint32_t U2(std::size_t at) const { return U1(at) | (U1(at + 1) << 8U); }
    // Little-endian: bytes 01 02 03 04 at the offset give 0x04030201.
    [[nodiscard]] std::uint32_t U4(std::size_t at) const { return U2(at) | (U2(at + 2) << 16U); }
    [[nodiscard]] float Float(std::size_t at) const { return std::bit_cast<float>(U4(at)); }
    [[nodiscard]] double Double(std::size_t at) const {
        // The low 32 bits come first, which matches how CCmcPayload::Double writes them.
        return std::bit_cast<double>(std::uint64_t{U4(at)} | (std::uint64_t{U4(at + 4)} << 32U));
    }

  private:
    std::string_view data;
};

// Only these three identities can be repeated every second; any other request gets a single
// answer.
bool IsPeriodic(std::uint8_t identity) {
    return identity == kCmcNavigationData || identity == kCmcVisibility ||
           identity == kCmcTimingStatus;
}

}  // namespace

CSimCmcReceiver::CSimCmcReceiver(std::int32_t rate, const SimScenario& scenario)
    : CSimReceiverFrame(rate, scenario), random(scenario.seed) {}

bool CSimCmcReceiver::PpsOn() const {
    // The 1PPS needs a solution in the latest second (mode 2) and a sky that is not silent; before
    // the first second lastEpoch is empty, so the 1PPS is off.
    return !Sky().Silent() && lastEpoch && lastEpoch->navigationMode == 2;
}

// ------------------------------------------------------------ input

void CSimCmcReceiver::ReceiveBytes(std::string_view bytes) {
    parser.Feed(bytes, [this](const CmcCommand& command) { OnCommand(command); });
}

void CSimCmcReceiver::OnCommand(const CmcCommand& command) {
    CTextFormatter format;
    // The record text is built before any check, so failed and refused frames are logged with
    // their identity and length too.
    std::string text =
        format.Format("CMC %02X len=%zu", unsigned{command.identity}, command.payload.size());
    if (!command.payload.empty()) {
        text += " " + PrintableCommand(command.payload);
    }
    if (!command.checksumOk) {
        // A frame with a bad checksum is counted and logged, but it is neither decoded nor
        // answered.
        ++checksumErrors;
        Record(text + " checksum error");
        return;
    }
    // Bit 7 is removed to choose the command. Requests read it through bit7, and SetModel receives
    // the unmasked identity so it can test the bit itself.
    const auto identity = static_cast<std::uint8_t>(command.identity & 0x7FU);
    const bool bit7 = (command.identity & kCmcContinuousBit) != 0;
    // An empty payload always makes a request, even for identities that are setting commands.
    if (command.payload.empty()) {
        Record(std::move(text));
        OnRequest(identity, bit7);
        return;
    }
    const std::string_view payload = command.payload;
    bool taken = true;
    switch (identity) {
        case kCmcSetOperatingMode:
            taken = SetOperatingMode(payload);
            break;
        case kCmcSetMask:
            taken = SetMask(payload);
            break;
        case kCmcTropoModel:
        case kCmcMslModel:
            taken = SetModel(command.identity, payload);
            break;
        case kCmcSetTime:
            taken = SetTime(payload);
            break;
        case kCmcSetTiming:
            taken = SetTiming(payload);
            break;
        case kCmcSetDgps:
            taken = payload.size() == kCmcDgpsLength;
            if (taken) {
                settings.dgpsConfiguration.assign(payload);
            }
            break;
        default:
            break;  // taken, with no effect on what is simulated
    }
    // A refused command changes nothing, because each Set method returns false before it writes to
    // settings.
    Record(taken ? std::move(text) : text + " refused");
}

void CSimCmcReceiver::OnRequest(std::uint8_t identity, bool continuous) {
    switch (identity) {
        case kCmcSoftwareId:
            // Answered every time, and never added to the continuous set, even with bit 7 set.
            Send(CmcSoftwareIdMessage());
            return;
        case kCmcDgpsConfiguration:
            Send(CmcFrameOf(kCmcDgpsConfiguration, settings.dgpsConfiguration));
            return;
        default:
            break;
    }
    if (!IsPeriodic(identity)) {
        // Answered with an empty frame of the same identity; bit 7 is ignored for these.
        Send(CmcFrameOf(identity));
        return;
    }
    Send(MessageOf(identity));
    // Nothing here removes an identity from the set, so a message that has been made continuous
    // stays continuous until a power-up resets settings.
    if (continuous) {
        settings.continuous.insert(identity);
    }
}

bool CSimCmcReceiver::SetOperatingMode(std::string_view payload) {
    if (payload.size() != kOperatingModeLength) {
        return false;
    }
    const CPayloadReader p(payload);
    // The navigation code is checked before the doubles are read, so its other 24 bytes do not
    // have to hold a valid position.
    if (payload.starts_with(kNavigationCode)) {
        settings.mode = CmcSimSettings::Mode::Navigation;
        return true;
    }
    // The height and two angles sit at offsets 8, 16 and 24; for example, a latitude of 0.7854 rad
    // becomes about 45.0 degrees.
    const double heightM = p.Double(8);
    const double latitudeDeg = p.Double(16) * kDegreesPerRadian;
    const double longitudeDeg = p.Double(24) * kDegreesPerRadian;
    // A position that is not finite or is out of range refuses both the reference form and the
    // hold form.
    const bool valid = std::isfinite(heightM) && std::isfinite(latitudeDeg) &&
                       std::isfinite(longitudeDeg) && std::fabs(latitudeDeg) <= 90.0 &&
                       std::fabs(longitudeDeg) <= 180.0;
    if (!valid) {
        return false;
    }
    if (payload.starts_with(kCommandAccessCode)) {
        settings.referenceLatitudeDeg = latitudeDeg;
        settings.referenceLongitudeDeg = longitudeDeg;
        settings.referenceHeightHaeM = heightM;
        return true;
    }
    if (payload.starts_with(kPositionHoldCode)) {
        settings.mode = CmcSimSettings::Mode::PositionHold;
        settings.holdLatitudeDeg = latitudeDeg;
        settings.holdLongitudeDeg = longitudeDeg;
        settings.holdHeightHaeM = heightM;
        return true;
    }
    // A valid position with none of the three codes in front is refused.
    return false;
}

bool CSimCmcReceiver::SetMask(std::string_view payload) {
    if (payload.size() != kMaskLength) {
        return false;
    }
    // Only the float at offset 0 is read, and the last 8 bytes are ignored. For example, 0.0873
    // rad is about 5.0 degrees, and negative masks down to -90 degrees are accepted.
    const double maskDeg = CPayloadReader(payload).Float(0) * kDegreesPerRadian;
    if (!std::isfinite(maskDeg) || std::fabs(maskDeg) > 90.0) {
        return false;
    }
    settings.elevationMaskDeg = maskDeg;
    return true;
}

bool CSimCmcReceiver::SetModel(std::uint8_t identity, std::string_view payload) {
    // The payload must be exactly the access code, with no further bytes.
    if (payload != kCommandAccessCode) {
        return false;
    }
    // Bit 7 clear turns the model on and bit 7 set turns it off: 0x54 turns the troposphere model
    // on and 0xD4 turns it off.
    const bool on = (identity & kCmcContinuousBit) == 0;
    ((identity & 0x7FU) == kCmcTropoModel ? settings.troposphereModel : settings.seaLevelModel) =
        on;
    return true;
}

bool CSimCmcReceiver::SetTime(std::string_view payload) {
    // Apart from the access-code prefix, the fields at offsets 8 to 14 are stored without any
    // range checks.
    if (payload.size() != kTimeLength || !payload.starts_with(kCommandAccessCode)) {
        return false;
    }
    const CPayloadReader p(payload);
    CmcSimSettings::TimeSet time;
    time.hour = static_cast<int>(p.U1(8));
    time.minute = static_cast<int>(p.U1(9));
    time.second = static_cast<int>(p.U1(10));
    time.day = static_cast<int>(p.U1(11));
    time.month = static_cast<int>(p.U1(12));
    time.year = static_cast<int>(p.U2(13));
    settings.timeSet = time;
    return true;
}

bool CSimCmcReceiver::SetTiming(std::string_view payload) {
    // This command needs no access code; only its length is checked.
    if (payload.size() != kTimingLength) {
        return false;
    }
    const CPayloadReader p(payload);
    CmcSimSettings::Timing timing;
    // Offsets 0 to 3 hold the cable delay and 4 to 7 the offset field; bytes 8 to 12 and 15 to 26
    // are not kept.
    timing.cableDelayNs = static_cast<std::int32_t>(p.U4(0));
    timing.ppsOffsetField = p.U4(4);
    timing.traimControl = static_cast<std::uint8_t>(p.U1(13));
    timing.traimLimit10Ns = static_cast<std::uint8_t>(p.U1(14));
    settings.timing = timing;
    return true;
}

// ------------------------------------------------------------ output

CmcEpoch CSimCmcReceiver::MakeEpoch(const SimSecond& time) {
    CmcEpoch epoch;
    epoch.time = time;
    // visibleCount includes every visible satellite, even those that do not fit into a channel.
    std::vector<SimSatellite> satellites = Sky().Visible();
    epoch.visibleCount = static_cast<std::int32_t>(satellites.size());
    // The twelve channels follow the highest satellites.
    std::stable_sort(satellites.begin(), satellites.end(),
                     [](const SimSatellite& a, const SimSatellite& b) {
                         return a.elevationDeg > b.elevationDeg;
                     });
    for (std::size_t k = 0; k < std::min(satellites.size(), kCmcChannels); ++k) {
        const SimSatellite& sat = satellites[k];
        CmcChannel channel;
        channel.prn = sat.prn;
        channel.elevationDeg = static_cast<std::int32_t>(std::lround(sat.elevationDeg));
        // An azimuth of 359.6 rounds to 360 and becomes 0.
        channel.azimuthDeg = static_cast<std::int32_t>(std::lround(sat.azimuthDeg)) % 360;
        if (sat.tracked) {
            channel.cnoDbHz = sat.snrDbHz;
            // Status 3 means used and status 2 means tracked but below the mask; an untracked
            // satellite keeps CmcChannel's default status and signal.
            channel.status = sat.elevationDeg >= settings.elevationMaskDeg ? 3 : 2;
            if (channel.status == 3) {
                ++epoch.used;
            }
        }
        epoch.channels.push_back(channel);
    }
    const bool hold = settings.mode == CmcSimSettings::Mode::PositionHold;
    // A solution needs 4 used satellites in navigation mode but only 1 in position hold.
    const bool solved = epoch.used >= (hold ? kHoldSatellites : kNavigationSatellites);
    // Position hold always reports the held position, even without a solution; navigation mode
    // reports the last solution while it has none, and zeros before its first solution.
    if (hold) {
        lastLatitudeDeg = settings.holdLatitudeDeg;
        lastLongitudeDeg = settings.holdLongitudeDeg;
        lastHeightHaeM = settings.holdHeightHaeM;
    } else if (solved) {
        lastLatitudeDeg = Sky().LatitudeDeg();
        lastLongitudeDeg = Sky().LongitudeDeg();
        lastHeightHaeM = Sky().HeightHaeM();
    }
    epoch.latitudeDeg = lastLatitudeDeg;
    epoch.longitudeDeg = lastLongitudeDeg;
    epoch.heightHaeM = lastHeightHaeM;
    everSolved = everSolved || solved;
    // Mode 2 means a solution in this second, 1 means a solution at some earlier second since
    // power-up, and 0 means none yet.
    epoch.navigationMode = solved ? 2 : everSolved ? 1 : 0;
    epoch.dops = DopsForSatellites(epoch.used);
    epoch.timeLocked = hold && solved;
    // Pending up to and through the inserted 23:59:60 itself.
    epoch.leapPending = time.leapEventUtc != 0 || time.leapSecond ? 1 : 0;
    epoch.clockDriftPpm = kDriftPpm;
    // With secondsRun 0 the bias is 12345 - 500000 = -487655 ns, and each second adds 215 ns; at
    // second 4594 the sum passes 1e6 and wraps to -499945.
    epoch.clockBiasNs =
        std::fmod(kStartBiasNs + static_cast<double>(secondsRun) * kDriftPpm * 1000.0,
                  kBiasWrapNs) -
        kBiasWrapNs / 2.0;
    std::uniform_int_distribution<std::int32_t> residual(kEarliestResidualNs, kLatestResidualNs);
    // A residual is drawn uniformly from -3100 to -2700 ns by the generator seeded from the
    // scenario; Stamp may flip its sign.
    epoch.ppsResidualNs = residual(random);
    // Stamp reads lastEpoch, which still holds the previous second because EmitSecond assigns only
    // after this function returns.
    Stamp(epoch);
    return epoch;
}

void CSimCmcReceiver::Stamp(CmcEpoch& epoch) const {
    const SimSecond& time = epoch.time;
    // A residual of -3000 gives an offset of -3e-6 s, so the edge of second 55 is stamped
    // 54.999997.
    const double offsetS = static_cast<double>(epoch.ppsResidualNs) * 1e-9;
    epoch.stamp = time.utc;
    epoch.stampSeconds = static_cast<double>(time.utc.second) + offsetS;
    // Only a whole-minute edge needs more work, because second 0 minus 3 us would read as
    // negative.
    if (time.utc.second != 0) {
        return;
    }
    // Just before a whole minute: the last second of the minute before,
    // when the receiver named it (not after an inserted 23:59:60, whose
    // successor would read 60.99...).
    const bool previousNamed = lastEpoch && lastEpoch->time.edgeUtc == time.edgeUtc - 1;
    if (previousNamed && lastEpoch->time.utc.second != 60) {
        epoch.stamp = lastEpoch->time.utc;
        // If the previous second was named 59, the stamp reads 59 + 1 - 3e-6 = 59.999997, with
        // that second's date, hour and minute.
        epoch.stampSeconds = static_cast<double>(epoch.stamp.second) + 1.0 + offsetS;
    } else {
        // Otherwise the same offset after the whole second.
        epoch.ppsResidualNs = -epoch.ppsResidualNs;
        // For example, a residual of -3000 becomes +3000, and the stamp reads 0.000003 in the new
        // minute.
        epoch.stampSeconds = -offsetS;
    }
}

std::string CSimCmcReceiver::MessageOf(std::uint8_t identity) const {
    if (!lastEpoch) {
        return {};
    }
    switch (identity) {
        case kCmcNavigationData:
            return CmcNavigationMessage(*lastEpoch);
        case kCmcVisibility:
            return CmcVisibilityMessage(*lastEpoch);
        case kCmcTimingStatus:
            return CmcTimingStatusMessage(*lastEpoch);
        default:
            return {};
    }
}

void CSimCmcReceiver::EmitSecond(const SimSecond& time) {
    // secondsRun is incremented after MakeEpoch, so the first epoch after power-up computes its
    // bias with 0.
    lastEpoch = MakeEpoch(time);
    ++secondsRun;
    // Only continuous identities are sent, always in the fixed order, however they were requested.
    for (const std::uint8_t identity : kOutputOrder) {
        if (settings.continuous.contains(identity)) {
            Send(MessageOf(identity));
        }
    }
}

void CSimCmcReceiver::ResetToPowerUp() {
    // Drops any partial frame; the random generator and checksumErrors are left as they are.
    parser.Reset();
    settings = CmcSimSettings{};
    lastEpoch.reset();
    lastLatitudeDeg = 0.0;
    lastLongitudeDeg = 0.0;
    lastHeightHaeM = 0.0;
    everSolved = false;
    secondsRun = 0;
}

std::unique_ptr<ISimReceiver> MakeCmcSim(std::int32_t rate, const SimScenario& scenario) {
    // A rate of 0 or below falls back to 9600.
    return std::make_unique<CSimCmcReceiver>(rate > 0 ? rate : kDefaultRate, scenario);
}

}  // namespace horalux::sim
