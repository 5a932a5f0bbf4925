#include "engine/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "position/geoid.h"
#include "protocols/cmc/cmc_decoder.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kMicrosecondsPerSecond = 1000000;
// Bytes read from the capture file at a time.
constexpr std::size_t kReadChunkBytes = 65536;
constexpr std::int64_t kMicrosecondsPerSecond64 = 1000000;

}  // namespace

// ------------------------------------------------------------ the host

CReplayNav::CReplayNav(const ReceiverState& receiverState)
    : CGpsNavBase(receiverState, nullptr), survey(receiverState, nullptr, profile) {}

void CReplayNav::SyncSurvey() {
    survey.SetDops(Gdop(), Pdop(), Hdop(), Vdop(), Tdop());
    survey.SetSatsUsed(SatsUsed());
    survey.SetSpeed(SpeedKnots());
    survey.SetHeading(Heading());
    survey.SetFixType(FixType());
    survey.SetFixDimension(FixDimension());
}

std::string CReplayNav::ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                                  int positionMode) {
    StoreFix(latDeg, lonDeg, haeM, mslM);
    ++fixCount;
    SyncSurvey();
    return survey.ReportFix(latDeg, lonDeg, haeM, mslM, positionMode);
}

void CReplayNav::UpdateLockState(std::int64_t utcSecond) {
    SyncSurvey();
    (void)survey.UpdateLockState(kPositionMode3d, utcSecond);
}

CReplayCore::CReplayCore(InterfaceMode mode, std::int64_t earliestPlausible)
    : earliestPlausibleUtc(earliestPlausible) {
    state.interfaceMode = mode;
    // The grid's rows in receiver channel order.
    satellites.SetSatSortMode(4);
}

void CReplayCore::SyncPcClock() {
    syncedSecond = state.gpsTime;
}

void CReplayCore::SetAntennaState(std::int32_t value) {
    if (value >= 0) {
        state.antennaState = value;
    }
}

void CReplayCore::SetNavigationState(std::int32_t value) {
    if (value >= 0) {
        state.navigationState = value;
    }
}

void CReplayCore::BeginMessage() {
    gpsTimeBefore = state.gpsTime;
    syncedSecond.reset();
}

std::optional<std::int64_t> CReplayCore::EndMessage() {
    if (syncedSecond.has_value()) {
        return std::exchange(syncedSecond, std::nullopt);
    }
    // A decoder that stored a time without running the clock step has still
    // added one second to it.
    if (state.gpsTime != gpsTimeBefore && state.gpsTime != 0) {
        return state.gpsTime - 1;
    }
    return std::nullopt;
}

// ------------------------------------------------------------ protocols

namespace {

// Motorola Oncore binary (modes 2 and 3).
class COncoreReplayHost final : public CReplayHost<IOncoreHost> {
  public:
    using CReplayHost::CReplayHost;

    [[nodiscard]] std::int32_t PositionFreshness(OncorePositionMessage message) const override {
        return freshness[Index(message)];
    }
    void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) override {
        freshness[Index(message)] = seconds;
    }
    void StartTimer(OncoreTimer /*timer*/, std::chrono::milliseconds /*period*/) override {}
    void StopTimer(OncoreTimer /*timer*/) override {}
    // Only a reply's "????" (a wrong length) counts: no long text lines
    // either.
    [[nodiscard]] bool TextLinesWanted() const override { return false; }
    [[nodiscard]] bool ReplyTextWanted() const override { return false; }
    // A capture carries no receiver settings: its fixes are judged as 3-D
    // navigation, as CReplayNav's lock test is.
    [[nodiscard]] std::int32_t PositionMode() const override { return 0; }
    // A height of 0 the receiver reported stays 0: the records show what
    // the capture holds.
    [[nodiscard]] double GeoidSeparation(double /*latDeg*/, double /*lonDeg*/) const override {
        return 0.0;
    }
    // No PC clock is set while replaying, so no receipt time is wanted.
    void RecordPositionReceiptTime() override {}
    void SetTimingAccuracy(std::uint16_t accuracyNs) override {
        core.state.timingAccuracy = accuracyNs;
    }
    // No settings are applied while replaying.
    [[nodiscard]] bool ShowNextTraimStatus() const override { return false; }
    void ClearShowNextTraimStatus() override {}
    // No port: there is no 1PPS input to re-arm.
    void ArmPpsEvents() override {}
    // No receiver settings to offer the results to.
    void SetNmeaModeSupported(bool /*supported*/) override {}
    void SetGalileoCapable(bool /*capable*/) override {}

    // The hub's part at each 1PPS edge: every positive counter goes down by
    // one.
    void LowerFreshness() {
        for (std::int32_t& seconds : freshness) {
            if (seconds > 0) {
                --seconds;
            }
        }
    }

  private:
    static std::size_t Index(OncorePositionMessage message) {
        return static_cast<std::size_t>(message);
    }
    std::array<std::int32_t, 3> freshness{};
};

class COncoreReplayDecoder final : public IReplayDecoder {
  public:
    explicit COncoreReplayDecoder(CReplayCore& replayCore)
        : core(replayCore), host(replayCore), decoder(host) {}

    // The decoder answers every "@@" message with a text; a message of a
    // wrong length for its identity gets one ending in "????".
    [[nodiscard]] bool Decode(std::string_view message) override {
        if (IsPositionMessage(message)) {
            host.LowerFreshness();
        }
        const std::string text = decoder.DecodeOncoreMessage(message);
        return !text.empty() && text.find("????") == std::string::npos;
    }

    // The time field's fraction of a second; the decoder rounded gpsTime up
    // when it was half a second or more, so the measurement lies in the
    // second before.
    [[nodiscard]] std::pair<std::int64_t, std::int32_t> MeasurementTime(
        std::int64_t second) const override {
        const double fraction = static_cast<double>(core.state.rxFractionalSecond);
        if (!(fraction > 0.0) || fraction >= 1.0) {
            return {second, 0};
        }
        const auto us = std::clamp(static_cast<std::int32_t>(std::lround(fraction * 1e6)), 0,
                                   kMicrosecondsPerSecond - 1);
        return {fraction >= 0.5 ? second - 1 : second, us};
    }

    // The receiver's channel status flag "used for position fix" (bit 7),
    // which the decoder keeps in statusFlags.
    [[nodiscard]] bool SatelliteUsed(const SatChannel& rec) const override {
        return SatelliteUsedInFix(rec, InterfaceMode::MotorolaBinary);
    }

  private:
    // The receiver sends one position message ("@@Ha", "@@Ea" or "@@Ba")
    // each second: it stands for the 1PPS edge before it. (Counting the
    // seconds the decoder names instead would stop the clock for good when
    // the decoder ignores an "@@Ea" because an "@@Ha" is fresh.)
    static bool IsPositionMessage(std::string_view message) {
        if (message.size() < 4) {
            return false;
        }
        const std::string_view identity = message.substr(2, 2);
        return identity == "Ha" || identity == "Ea" || identity == "Ba";
    }

    CReplayCore& core;
    COncoreReplayHost host;
    COncoreDecoder decoder;
};

// Modes whose protocol has no decoder here: every message is counted as
// unknown.
class CNoReplayDecoder final : public IReplayDecoder {
  public:
    [[nodiscard]] bool Decode(std::string_view /*message*/) override { return false; }
};

// The NMEA and u-blox hosts of a replay: no windows, grid, logs or
// settings; the monotonic tick follows the seconds the messages name.
template <class Host>
class CNmeaReplayHostBase : public CReplayHost<Host> {
  public:
    using CReplayHost<Host>::CReplayHost;

    void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) override {
        (void)this->core.nav.ReportFix(latDeg, lonDeg, haeM, mslM, 0);
    }
    [[nodiscard]] std::int64_t MonotonicMs() const override {
        return this->core.state.gpsTime * 1000;
    }
};

class CNmeaReplayHost final : public CNmeaReplayHostBase<INmeaHost> {
  public:
    using CNmeaReplayHostBase::CNmeaReplayHostBase;
};

class CUbxReplayHost final : public CNmeaReplayHostBase<IUbxHost> {
  public:
    using CNmeaReplayHostBase::CNmeaReplayHostBase;
    // No raw data window; only whether a message was recognised counts.
    [[nodiscard]] bool RawWindowOpen() const override { return false; }
    [[nodiscard]] bool MessageTextWanted() const override { return false; }
};

// The measurement time of an NMEA time sentence that named `second`: the
// decoder rounded the time field to the nearest whole second, so a fraction
// of half a second or more lies in the second before.
std::pair<std::int64_t, std::int32_t> NmeaMeasurementTime(std::int64_t second,
                                                          std::optional<std::int64_t> timeOfDayUs) {
    if (!timeOfDayUs.has_value()) {
        return {second, 0};
    }
    const auto fractionUs = static_cast<std::int32_t>(*timeOfDayUs % kMicrosecondsPerSecond64);
    return {fractionUs >= kMicrosecondsPerSecond / 2 ? second - 1 : second, fractionUs};
}

// NMEA receivers send the sentences of one fix in an order of their own:
// RMC before GGA (u-blox, SiRF, Garmin) or after it, ZDA first or last,
// satellite sentences after the fix or before the next one. The time fields
// (GGA, RMC, ZDA) decide which second a sentence belongs to; the sentences
// without one (GSA, GSV, VTG, ...) join the second of the sentences before
// them.
class CNmeaReplayDecoder final : public IReplayDecoder {
  public:
    explicit CNmeaReplayDecoder(CReplayCore& replayCore) : host(replayCore), decoder(host) {}

    [[nodiscard]] SecondBoundary Boundary() const override {
        return SecondBoundary::TimeFieldsDecide;
    }
    // Seconds of the UTC day.
    [[nodiscard]] std::optional<std::int64_t> EpochKey(std::string_view message) override {
        lastTimeOfDayUs = NmeaFixTimeOfDayUs(message);
        if (!lastTimeOfDayUs.has_value()) {
            return std::nullopt;
        }
        return *lastTimeOfDayUs / kMicrosecondsPerSecond64;
    }
    [[nodiscard]] bool Decode(std::string_view message) override {
        if (lastTimeOfDayUs.has_value()) {
            fractionUs = static_cast<std::int32_t>(*lastTimeOfDayUs % kMicrosecondsPerSecond64);
        }
        return message.starts_with('$') && decoder.DecodeNmeaSentence(message);
    }
    [[nodiscard]] std::pair<std::int64_t, std::int32_t> MeasurementTime(
        std::int64_t second) const override {
        return NmeaMeasurementTime(second, lastTimeOfDayUs);
    }
    [[nodiscard]] std::int32_t EpochFractionUs() const override { return fractionUs; }

  private:
    CNmeaReplayHost host;
    CNmeaDecoder decoder;
    std::optional<std::int64_t> lastTimeOfDayUs;  // of the message last given to EpochKey
    std::int32_t fractionUs = 0;                  // of the last decoded message with a time
};

// u-blox receivers: UBX messages, and NMEA lines in between. The NAV
// messages of one epoch share their time of week, which decides the second;
// the NMEA lines' UTC time of day decides only until the first NAV message
// (the two count in different time scales).
class CUbxReplayDecoder final : public IReplayDecoder {
  public:
    explicit CUbxReplayDecoder(CReplayCore& replayCore)
        : host(replayCore), nmea(host), decoder(host) {}

    [[nodiscard]] SecondBoundary Boundary() const override {
        return SecondBoundary::TimeFieldsDecide;
    }
    // Seconds of the UTC day for NMEA lines; for NAV messages seconds of the
    // GPS week plus one million, so that the two never meet.
    [[nodiscard]] std::optional<std::int64_t> EpochKey(std::string_view message) override {
        constexpr std::int64_t kWeekKeyBase = 1000000;
        constexpr std::int64_t kMsPerSecond = 1000;
        lastTimeOfDayUs.reset();
        lastFractionUs.reset();
        if (const std::optional<std::uint32_t> iTowMs = UbxNavEpochMs(message)) {
            navSeen = true;
            // GPS and UTC seconds differ by whole leap seconds: the
            // fraction is the same.
            lastFractionUs = static_cast<std::int32_t>(*iTowMs % kMsPerSecond * 1000);
            return kWeekKeyBase + std::int64_t{*iTowMs} / kMsPerSecond;
        }
        lastTimeOfDayUs = NmeaFixTimeOfDayUs(message);
        if (!lastTimeOfDayUs.has_value()) {
            return std::nullopt;
        }
        lastFractionUs = static_cast<std::int32_t>(*lastTimeOfDayUs % kMicrosecondsPerSecond64);
        if (navSeen) {
            return std::nullopt;
        }
        return *lastTimeOfDayUs / kMicrosecondsPerSecond64;
    }
    [[nodiscard]] std::int32_t EpochFractionUs() const override { return fractionUs; }
    // An NMEA sentence named the second: its time field; a UBX message: the
    // epoch's instant as the decoder read it from that message.
    [[nodiscard]] std::pair<std::int64_t, std::int32_t> MeasurementTime(
        std::int64_t second) const override {
        constexpr std::int64_t kMsPerSecond = 1000;
        if (lastTimeOfDayUs.has_value()) {
            return NmeaMeasurementTime(second, lastTimeOfDayUs);
        }
        const std::optional<std::int64_t> instantMs = decoder.NamedInstantMs();
        if (!instantMs.has_value()) {
            return {second, 0};
        }
        const std::int64_t seconds = *instantMs >= 0
                                         ? *instantMs / kMsPerSecond
                                         : -((-*instantMs + kMsPerSecond - 1) / kMsPerSecond);
        const auto instantFractionUs =
            static_cast<std::int32_t>((*instantMs - seconds * kMsPerSecond) * 1000);
        return {seconds, instantFractionUs};
    }
    [[nodiscard]] bool Decode(std::string_view message) override {
        if (lastFractionUs.has_value() && (!navSeen || !message.starts_with('$'))) {
            fractionUs = *lastFractionUs;
        }
        if (message.starts_with('$') && nmea.DecodeNmeaSentence(message)) {
            return true;
        }
        return !message.starts_with('$') && !decoder.DecodeUbxMessage(message).empty();
    }
    // u-blox: statusFlags bit 0 is "used in the solution".
    [[nodiscard]] bool SatelliteUsed(const SatChannel& rec) const override {
        return SatelliteUsedInFix(rec, InterfaceMode::UbloxUbx);
    }

  private:
    CUbxReplayHost host;
    CNmeaDecoder nmea;
    CUbxDecoder decoder;
    bool navSeen = false;  // a NAV message with iTOW came
    // Of the message last given to EpochKey: its NMEA time of day, and the
    // fraction of a second of its time field.
    std::optional<std::int64_t> lastTimeOfDayUs;
    std::optional<std::int32_t> lastFractionUs;
    std::int32_t fractionUs = 0;  // of the last decoded message whose time decides
};

// CMC Allstar/Superstar (modes 7 and 8): the receiver sends each second's
// messages as one group that ends with the navigation message (timing
// status 113, satellites 33, measurements 23, navigation 20), and the
// decoder names the second at the group's time message (20, or 113 when the
// receiver marks its time valid): a second's record holds the messages up
// to the one that named it. (The timing status carries the time of the
// second before the navigation message of its group, so its time fields
// cannot tell the groups apart.) The heights above mean sea level
// come from the geoid model, as live: the receiver reports only the
// ellipsoid height.
class CCmcReplayHost final : public CNmeaReplayHostBase<ICmcHost> {
  public:
    using CNmeaReplayHostBase::CNmeaReplayHostBase;
    [[nodiscard]] double GeoidSeparation(double latDeg, double lonDeg) const override {
        return horalux::GeoidSeparation(latDeg, lonDeg);
    }
    // No raw data window; only whether a message was recognised counts.
    [[nodiscard]] bool RawWindowOpen() const override { return false; }
    [[nodiscard]] bool MessageTextWanted() const override { return false; }
};

class CCmcReplayDecoder final : public IReplayDecoder {
  public:
    // A capture carries no receiver settings: the receiver navigates in 3-D
    // (no position hold was sent), so its DOPs are taken.
    explicit CCmcReplayDecoder(CReplayCore& replayCore) : host(replayCore), decoder(host) {
        replayCore.nav.SetFixDimension(3);
    }

    [[nodiscard]] SecondBoundary Boundary() const override {
        return SecondBoundary::TimeMessageEndsSecond;
    }
    // Every CMC frame is accepted except an unknown identity or one too
    // short for its layout.
    [[nodiscard]] bool Decode(std::string_view message) override {
        return !decoder.DecodeCmcMessage(message).empty();
    }
    [[nodiscard]] bool SatelliteUsed(const SatChannel& rec) const override {
        return SatelliteUsedInFix(rec, InterfaceMode::CmcAllstar);
    }

  private:
    CCmcReplayHost host;
    CCmcDecoder decoder;
};

}  // namespace

std::unique_ptr<IReplayDecoder> MakeReplayDecoder(InterfaceMode mode, CReplayCore& core) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            return std::make_unique<COncoreReplayDecoder>(core);
        case InterfaceMode::MotorolaNmea:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::GenericNmea:
            return std::make_unique<CNmeaReplayDecoder>(core);
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return std::make_unique<CUbxReplayDecoder>(core);
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            return std::make_unique<CCmcReplayDecoder>(core);
        default:
            return std::make_unique<CNoReplayDecoder>();
    }
}

// ------------------------------------------------------------ the replay

CReplay::CReplay(InterfaceMode replayMode, const ReplaySettings& replaySettings, IReplayOutput* out,
                 const ReplayDecoderFactory& makeDecoder)
    : mode(replayMode),
      settings(replaySettings),
      output(out),
      feeder(replayMode),
      core(replayMode, EarliestPlausibleFor(std::nullopt)),
      decoder(makeDecoder(replayMode, core)) {
    counts.mode = replayMode;
}

CReplay::~CReplay() = default;

// The date that stands in for the build date: --date, else the header's
// date, else the build date. A header date may be a local date, so one day
// is allowed before it; a GPS week roll-over is 19.6 years.
std::int64_t CReplay::EarliestPlausibleFor(std::optional<std::int64_t> headerDate) const {
    // A recording date (--date, else the header's) may lie days or months
    // after the capture was made, while a GPS week roll-over puts a date
    // 1024 weeks (19.6 years) early: only a date more than half that before
    // the recording date is taken as rolled over.
    constexpr std::int64_t kHalfRollOver = std::int64_t{512} * 7 * kSecondsPerDay;
    if (settings.dateUtc.has_value()) {
        return *settings.dateUtc - kHalfRollOver;
    }
    if (headerDate.has_value()) {
        return *headerDate - kHalfRollOver;
    }
    return settings.buildDateUtc;
}

void CReplay::Feed(std::span<const std::uint8_t> bytes) {
    feeder.Feed(bytes, *this);
}

void CReplay::OnFramedMessage(std::string message) {
    if (message.empty()) {
        return;  // a line that failed its check (the framer counts it), or an empty line
    }
    ++counts.framed;
    if (!dateApplied) {
        // The header has been read by the time the first message is framed.
        core.SetEarliestPlausibleTime(EarliestPlausibleFor(feeder.HeaderDate()));
        dateApplied = true;
    }

    const bool timeFieldsDecide = decoder->Boundary() == SecondBoundary::TimeFieldsDecide;
    if (timeFieldsDecide) {
        const std::optional<std::int64_t> key = decoder->EpochKey(message);
        if (key.has_value() && key != epochKey) {
            CloseEpoch();  // the message opens the next second
            epochKey = key;
            pendingFixStart = core.nav.FixCount();
        }
    }

    const std::uint64_t fixesBefore = core.nav.FixCount();
    core.BeginMessage();
    if (decoder->Decode(message)) {
        ++counts.decoded;
    } else {
        ++counts.unknown;
    }
    const std::optional<std::int64_t> named = core.EndMessage();
    if (timeFieldsDecide) {
        if (named.has_value()) {
            OnSecondNamedInEpoch(*named, fixesBefore);
        }
    } else if (named.has_value() && named != pendingSecond) {
        OnSecondNamed(*named, fixesBefore);
    } else if (RecordsWanted() && pendingSecond.has_value() &&
               decoder->Boundary() == SecondBoundary::TimeMessageStartsSecond) {
        TakeSnapshot();  // a later message of the second being collected
    }
}

void CReplay::StartSecond(std::int64_t second) {
    ++counts.seconds;
    decoder->OnNewSecond();
    core.nav.UpdateLockState(second);
}

void CReplay::OnSecondNamed(std::int64_t second, std::uint64_t fixesBefore) {
    StartSecond(second);
    if (decoder->Boundary() == SecondBoundary::TimeMessageStartsSecond) {
        WritePending();
        pendingFixStart = fixesBefore;
    }
    pendingSecond = second;
    if (RecordsWanted()) {
        const auto [seconds, us] = decoder->MeasurementTime(second);
        pending.utcSeconds = seconds;
        pending.fractionUs = us;
        TakeSnapshot();
        pendingUnwritten = true;
    }
    if (decoder->Boundary() == SecondBoundary::TimeMessageEndsSecond) {
        WritePending();
        pendingFixStart = core.nav.FixCount();
    }
}

void CReplay::OnSecondNamedInEpoch(std::int64_t second, std::uint64_t fixesBefore) {
    const auto [seconds, us] = decoder->MeasurementTime(second);
    if (epochSecond == seconds) {
        return;  // a receiver of several fixes a second names it again
    }
    if (epochSecond.has_value()) {
        // Time fields of one epoch that name two seconds: the record of the
        // first ends here.
        CloseEpoch();
        pendingFixStart = fixesBefore;
    }
    epochSecond = seconds;
    pendingSecond = second;
    StartSecond(second);
    pending.utcSeconds = seconds;
    pending.fractionUs = us;
    pendingUnwritten = RecordsWanted();
}

void CReplay::CloseEpoch() {
    if (pendingUnwritten) {
        pending.fractionUs = decoder->EpochFractionUs();
        TakeSnapshot();
        WritePending();
    }
    epochSecond.reset();
}

void CReplay::TakeSnapshot() {
    FillSecondRecord(pending, core.state, core.nav, core.satellites,
                     core.nav.FixCount() > pendingFixStart,
                     [this](const SatChannel& rec) { return decoder->SatelliteUsed(rec); });
}

void CReplay::WritePending() {
    if (!pendingUnwritten || output == nullptr) {
        return;
    }
    pendingUnwritten = false;
    line = FormatSecondRecord(pending);
    output->WriteRecord(line);
}

ReplaySummary CReplay::Finish() {
    if (decoder->Boundary() == SecondBoundary::TimeFieldsDecide) {
        CloseEpoch();
    }
    WritePending();
    pendingSecond.reset();
    ReplaySummary summary = counts;
    summary.bytes = feeder.BodyBytes();
    summary.commentLines = feeder.CommentLines();
    summary.badChecksum = feeder.Counts().badChecksumMessages;
    summary.droppedBytes = feeder.Counts().droppedBytes;
    summary.cutOff = !feeder.AtMessageBoundary();
    const CGpsNav& survey = core.nav.Survey();
    summary.avgCount = static_cast<std::uint64_t>(survey.PositionCount());
    const GeoPosition average = survey.Average();
    summary.avgLatDeg = average.latDeg;
    summary.avgLonDeg = average.lonDeg;
    summary.avgAltHaeM = average.haeM;
    return summary;
}

// ------------------------------------------------------------ files

namespace {

class CFileDescriptor {
  public:
    explicit CFileDescriptor(int descriptor) : fd(descriptor) {}
    ~CFileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return fd; }

  private:
    int fd;
};

// Reads until `buffer` is full or the file ends; the byte count, or -1 on an
// error (errno set).
ssize_t ReadFull(int fd, std::span<std::uint8_t> buffer) {
    std::size_t have = 0;
    while (have < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(have);
}

std::string SystemError(std::string_view what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool ReplayFile(const std::string& path, const ReplayOptions& options, IReplayOutput& output,
                ReplaySummary& summary, std::string& error) {
    const CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        error = SystemError("cannot open", path);
        return false;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        error = SystemError("cannot read", path);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return false;
    }

    std::vector<std::uint8_t> buffer(kReadChunkBytes);
    ssize_t n = ReadFull(file.Get(), buffer);
    if (n < 0) {
        error = SystemError("cannot read", path);
        return false;
    }
    const std::span<const std::uint8_t> first(buffer.data(), static_cast<std::size_t>(n));
    const InterfaceMode mode =
        options.mode.has_value() ? *options.mode : DetectInterfaceMode(first);

    CReplay replay(mode, options.settings, &output);
    replay.Feed(first);
    while (static_cast<std::size_t>(n) == buffer.size()) {
        n = ReadFull(file.Get(), buffer);
        if (n < 0) {
            error = SystemError("cannot read", path);
            return false;
        }
        replay.Feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    summary = replay.Finish();
    summary.modeDetected = !options.mode.has_value();
    output.WriteRecord(FormatSummaryRecord(summary));
    return true;
}

}  // namespace horalux
