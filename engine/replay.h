// Replaying a capture file through the framer and decoder of one interface
// mode on virtual time, as horalux-decode does: the capture reader that
// leaves out comment lines, the choice of interface mode from the first
// framed messages, the decoder host of a replay, and the per-second JSON
// records ("SECOND", one per second that a time-bearing message named) with
// the final "SUMMARY".
//
// Capture format: the receiver's byte stream, preceded by comment lines that
// start with '#' (the header: device, "# Date: YYYY-MM-DD ...", place, notes).
// Further '#' lines may sit between messages; a line is a comment only when
// it starts with '#' while the framer holds no partial message, so a '#' at
// a line start inside a binary frame stays data.
//
// Everything here runs on one thread (the caller's) and does no I/O except
// ReplayFile, which reads its file in chunks: memory does not grow with the
// size of the capture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/decoder_host.h"
#include "core/gps_nav.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "engine/second_record.h"
#include "link/framers.h"
#include "platform/memory_profile.h"
#include "position/gps_nav.h"

namespace horalux {

// ------------------------------------------------------------ capture format

// The date of a capture header's "Date:" value: "YYYY-MM-DD", optionally
// followed by a blank and anything (a time, "UTC"). Returns 00:00:00 UTC of
// that date in seconds since 1970; empty when the text does not start with a
// valid date.
[[nodiscard]] std::optional<std::int64_t> ParseCaptureDate(std::string_view text);

// Feeds a capture's bytes, in chunks of any size, to the framer of one
// interface mode, leaving out comment lines (see the header comment). The
// comment lines before the first receiver byte are the header; the date of
// its "# Date:" line is kept. Many captures were saved with bare LF line
// ends; for the line framer, which ends a line at CR only, a CR is put back
// before each LF that lacks one (the receiver sent CR LF).
class CCaptureFeeder {
  public:
    explicit CCaptureFeeder(InterfaceMode mode);

    void Feed(std::span<const std::uint8_t> bytes, IMessageSink& sink);

    // The date of the header's "# Date:" line (see ParseCaptureDate).
    [[nodiscard]] std::optional<std::int64_t> HeaderDate() const { return headerDate; }
    // Receiver bytes given to the framer (comment lines left out).
    [[nodiscard]] std::uint64_t BodyBytes() const { return bodyBytes; }
    [[nodiscard]] std::uint64_t CommentLines() const { return commentLines; }
    // What the framer of the mode did with the receiver bytes: framed, or
    // dropped and why.
    [[nodiscard]] const FramerCounts& Counts() const { return framer.Counts(FramerKindFor(mode)); }
    // The framer holds no partial message. False at the end of a capture
    // that ends in a cut-off message.
    [[nodiscard]] bool AtMessageBoundary() const { return framer.AtMessageBoundary(); }

  private:
    void EndCommentLine();

    InterfaceMode mode;
    CGpsFramer framer;
    bool lineEndsAtCrOnly;
    std::uint8_t lastByte = 0;  // the last receiver byte fed
    bool atLineStart = true;
    bool inComment = false;
    bool inHeader = true;
    std::string commentText;  // the current header line, capped
    std::optional<std::int64_t> headerDate;
    std::uint64_t bodyBytes = 0;
    std::uint64_t commentLines = 0;
};

// ------------------------------------------------------------ mode detection

// The interface modes that detection chooses among, in the order that
// breaks ties: Generic NMEA, Motorola Binary, CMC Allstar/Superstar, u-blox
// UBX.
inline constexpr std::array<InterfaceMode, 4> kDetectableModes = {
    InterfaceMode::GenericNmea, InterfaceMode::MotorolaBinary, InterfaceMode::CmcAllstar,
    InterfaceMode::UbloxUbx};

// Bytes from the start of a capture that detection looks at.
inline constexpr std::size_t kDetectionBytes = 16384;

// The number of valid messages the framer of `mode` finds in `prefix` (comment
// lines left out): Motorola and CMC count every frame (the framers hand on
// only frames that pass their checks); the line framer counts only lines
// starting "$" that passed their check (any other printable line, such as
// the text parts of binary frames, says nothing about the protocol); the UBX
// framer counts its UBX frames and, when it found at least one, also the
// NMEA lines it passed (NMEA alone is no sign of a u-blox receiver, and the
// UBX framer's hunt for "$" finds a line behind a stray byte that the line
// framer counts as garbage).
[[nodiscard]] std::uint64_t CountValidMessages(InterfaceMode mode,
                                               std::span<const std::uint8_t> prefix);

// The mode whose framer finds the most valid messages in the first
// kDetectionBytes of a capture; ties go to the earlier mode of
// kDetectableModes (so a capture of NMEA only reads as Generic NMEA, not
// u-blox UBX). When no framer finds anything: Generic NMEA.
[[nodiscard]] InterfaceMode DetectInterfaceMode(std::span<const std::uint8_t> prefix);

// ------------------------------------------------------------ records

// The counts and the position average of a whole replay.
struct ReplaySummary {
    InterfaceMode mode = InterfaceMode::Search;
    bool modeDetected = false;       // chosen by DetectInterfaceMode
    std::uint64_t bytes = 0;         // receiver bytes (comment lines left out)
    std::uint64_t commentLines = 0;  // header and later comment lines
    std::uint64_t framed = 0;        // messages the framer handed on
    std::uint64_t decoded = 0;       // of those, accepted by the decoder
    std::uint64_t badChecksum = 0;   // lines and frames that failed their check
    // Bytes the framer dropped, by reason (FramerDrop).
    std::array<std::uint64_t, kFramerDropReasons> droppedBytes{};
    std::uint64_t unknown = 0;  // framed but not accepted by the decoder
    std::uint64_t seconds = 0;  // "SECOND" records (seconds named)
    bool cutOff = false;        // the capture ends inside a message
    // The survey's position average: its filter count (the fixes averaged
    // since the last restart of the average, up to the filter's limit of
    // 28800) and the average position.
    std::uint64_t avgCount = 0;
    double avgLatDeg = 0.0;
    double avgLonDeg = 0.0;
    double avgAltHaeM = 0.0;
};

// The "SUMMARY" JSON text, one object on one line without the line end
// (the "SECOND" records: FormatSecondRecord of engine/second_record.h).
[[nodiscard]] std::string FormatSummaryRecord(const ReplaySummary& summary);

// ------------------------------------------------------------ the host

// The position object of a replay. The decoders see this object: it keeps
// the current fix, DOPs, satellites used, fix type and dimension as the
// engine's does (CGpsNavBase). Every fix and each replayed second's lock
// test go on to a real CGpsNav on an in-memory profile (the default
// averaging settings, no stored averages, no reference location), handed
// the same DOPs and satellites first, so that the survey a replay makes is
// the one the engine would make live on the same messages.
class CReplayNav final : public CGpsNavBase {
  public:
    explicit CReplayNav(const ReceiverState& receiverState);

    // Stores the fix, counts it and runs the survey's averaging step.
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int positionMode) override;
    // The lock test of one replayed second, as the engine's display step
    // runs it: position mode 0 (3-D Nav); utcSecond names the second
    // (seconds since 1970).
    void UpdateLockState(std::int64_t utcSecond);

    // Fixes reported.
    [[nodiscard]] std::uint64_t FixCount() const { return fixCount; }
    // The survey: its Average() and PositionCount() are the replay's
    // position average.
    [[nodiscard]] const CGpsNav& Survey() const { return survey; }

  private:
    // Hands the quantities the decoders set here on to the survey.
    void SyncSurvey();

    CMemoryProfile profile;
    CGpsNav survey;
    std::uint64_t fixCount = 0;
};

// What every replay decoder host shares: the receiver state, satellite
// table, position object and calendar time that the decoders fill, the
// date that stands in for the build date, and the note of the second that
// the last time-bearing message named. The per-protocol hosts forward the
// common decoder host calls here (CReplayHost).
class CReplayCore {
  public:
    // earliestPlausibleUtc: seconds since 1970 before which no receiver date
    // can be right (see IDecoderHost::EarliestPlausibleTime).
    CReplayCore(InterfaceMode mode, std::int64_t earliestPlausibleUtc);

    ReceiverState state;
    CSatelliteTable satellites;
    CReplayNav nav{state};
    CGpsTime gpsTimeCalendar{std::int64_t{0}};

    [[nodiscard]] std::int64_t EarliestPlausibleTime() const { return earliestPlausibleUtc; }
    void SetEarliestPlausibleTime(std::int64_t utc) { earliestPlausibleUtc = utc; }

    // The clock step of a replay: notes that the second gpsTime names has
    // been reached (there is no PC clock to set).
    void SyncPcClock();
    void SetAntennaState(std::int32_t value);
    void SetNavigationState(std::int32_t value);
    void CountCommand() { ++commandsSent; }

    // Around one decoder call: BeginMessage notes gpsTime; EndMessage returns
    // the second the message named, if it named one (the clock step ran, or
    // gpsTime changed: the decoder stored a time and added one second).
    void BeginMessage();
    [[nodiscard]] std::optional<std::int64_t> EndMessage();

    [[nodiscard]] std::uint64_t CommandsSent() const { return commandsSent; }

  private:
    std::int64_t earliestPlausibleUtc;
    std::int64_t gpsTimeBefore = 0;
    std::optional<std::int64_t> syncedSecond;
    std::uint64_t commandsSent = 0;
};

// The common decoder host calls of a replay, forwarded to a CReplayCore.
// A protocol whose decoder needs a richer host derives from this with its
// own host interface as HostInterface (which derives from IDecoderHost).
template <class HostInterface>
class CReplayHost : public HostInterface {
  public:
    explicit CReplayHost(CReplayCore& replayCore) : core(replayCore) {}

    ReceiverState& State() override { return core.state; }
    CSatelliteTable& Satellites() override { return core.satellites; }
    CGpsNavBase& Nav() override { return core.nav; }
    CGpsTime& GpsTimeCalendar() override { return core.gpsTimeCalendar; }
    void SendCommand(std::string_view /*bytes*/) override { core.CountCommand(); }
    void SyncPcClock() override { core.SyncPcClock(); }
    void UpdateClockDisplay() override {}
    void SetAntennaState(std::int32_t value) override { core.SetAntennaState(value); }
    void SetNavigationState(std::int32_t value) override { core.SetNavigationState(value); }
    void LogConfigLine(std::string_view /*line*/) override {}
    // A capture carries no receiver settings: its times are taken as UTC.
    [[nodiscard]] bool ReceiverOnLocalTime() const override { return false; }
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override {
        return core.EarliestPlausibleTime();
    }

  protected:
    CReplayCore& core;
};

// Where a protocol's time-bearing message stands among the messages of its
// second, which decides the messages a "SECOND" record is built from.
enum class SecondBoundary : std::uint8_t {
    // The time message comes first (Motorola "@@Ha"/"@@Ea" carry time,
    // position and channels; status messages follow): a record holds the
    // message that named the second and every message up to the next one.
    TimeMessageStartsSecond,
    // The time message comes last: a record is written as soon as the time
    // message has been decoded and holds it and every message since the
    // previous record.
    TimeMessageEndsSecond,
    // The messages carry the time of their measurement (NMEA time of day,
    // UBX time of week), and receivers order them differently (RMC before
    // or after GGA): the time fields decide. A second's record holds every
    // message whose time field names that second (IReplayDecoder::EpochKey)
    // and the messages without a time field that follow them; it is
    // written when a message names another second, or at Finish.
    TimeFieldsDecide,
};

// One protocol's decoder inside a replay. MakeReplayDecoder builds the one
// of an interface mode; adding a protocol means one class in replay.cpp (its
// host on CReplayHost<IItsHost>, its decoder, and the overrides below that
// differ) and one case there.
class IReplayDecoder {
  public:
    virtual ~IReplayDecoder() = default;
    [[nodiscard]] virtual SecondBoundary Boundary() const {
        return SecondBoundary::TimeMessageStartsSecond;
    }
    // For SecondBoundary::TimeFieldsDecide, called before Decode of the
    // same message: the measurement second the message's time field names,
    // as a number that is equal for the messages of one second and differs
    // between seconds (its scale is the protocol's own); empty when the
    // message carries no time field or an unreadable one.
    [[nodiscard]] virtual std::optional<std::int64_t> EpochKey(std::string_view /*message*/) {
        return std::nullopt;
    }
    // Decodes one framed message; true when the decoder accepted it.
    [[nodiscard]] virtual bool Decode(std::string_view message) = 0;
    // For SecondBoundary::TimeFieldsDecide: the fraction of a second,
    // microseconds, that the time field of the last decoded message with
    // one gave. A receiver of several fixes a second sends several epochs
    // of one second; its record shows the state after the last of them and
    // that epoch's time.
    [[nodiscard]] virtual std::int32_t EpochFractionUs() const { return 0; }
    // Called each time the replay moves on to a new second (its virtual 1PPS
    // edge), right after the message that named that second.
    virtual void OnNewSecond() {}
    // The measurement time of the message that named `second` (called
    // right after it was decoded): whole seconds and the fraction in
    // microseconds (0 when the receiver gave none).
    [[nodiscard]] virtual std::pair<std::int64_t, std::int32_t> MeasurementTime(
        std::int64_t second) const {
        return {second, 0};
    }
    // The satellite of a shown grid record is used in the solution (as the
    // protocol's decoder keeps that in trackMode/statusFlags; the live
    // records use the same rule, SatelliteUsedInFix).
    [[nodiscard]] virtual bool SatelliteUsed(const SatChannel& /*rec*/) const { return false; }
};

// The decoder of `mode` on the core's objects; a decoder that accepts
// nothing for a mode whose protocol has no decoder yet.
[[nodiscard]] std::unique_ptr<IReplayDecoder> MakeReplayDecoder(InterfaceMode mode,
                                                                CReplayCore& core);

// Builds the decoder of a replay (MakeReplayDecoder, or a test's own).
using ReplayDecoderFactory =
    std::function<std::unique_ptr<IReplayDecoder>(InterfaceMode mode, CReplayCore& core)>;

// ------------------------------------------------------------ the replay

// Where the records go: each call gives one JSON object without a line end.
class IReplayOutput {
  public:
    virtual ~IReplayOutput() = default;
    virtual void WriteRecord(std::string_view jsonLine) = 0;
};

struct ReplaySettings {
    // Seconds since 1970 before which no receiver date can be right, when
    // the capture has no "# Date:" header and no date was given (the
    // program's build date).
    std::int64_t buildDateUtc = 0;
    // --date: stands in for the header's date.
    std::optional<std::int64_t> dateUtc;
    // No "SECOND" records: the records are neither built nor formatted.
    bool summaryOnly = false;
};

// A replay in progress: bytes in (Feed), records out. The record of a
// second is written when every message of that second has been decoded into
// it: once the next second has been named (or at Finish), for a protocol
// whose time message ends its second right after that message, and for one
// whose time fields decide when a message of another second arrives.
class CReplay final : private IMessageSink {
  public:
    // output may be null (nothing is written). It must outlive the replay.
    CReplay(InterfaceMode mode, const ReplaySettings& settings, IReplayOutput* output,
            const ReplayDecoderFactory& makeDecoder = MakeReplayDecoder);
    ~CReplay() override;
    CReplay(const CReplay&) = delete;
    CReplay& operator=(const CReplay&) = delete;

    void Feed(std::span<const std::uint8_t> bytes);
    // Writes the record of the last second and returns the counts (the
    // caller writes the "SUMMARY" record). Call once, after the last Feed.
    [[nodiscard]] ReplaySummary Finish();

    [[nodiscard]] const CReplayCore& Core() const { return core; }

  private:
    void OnFramedMessage(std::string message) override;
    void OnSecondNamed(std::int64_t second, std::uint64_t fixesBefore);
    // Counts a new second and runs its per-second steps.
    void StartSecond(std::int64_t second);
    // SecondBoundary::TimeFieldsDecide: a message of the current epoch
    // named `second`; CloseEpoch writes the epoch's record.
    void OnSecondNamedInEpoch(std::int64_t second, std::uint64_t fixesBefore);
    void CloseEpoch();
    [[nodiscard]] bool RecordsWanted() const { return output != nullptr && !settings.summaryOnly; }
    void TakeSnapshot();
    void WritePending();
    [[nodiscard]] std::int64_t EarliestPlausibleFor(std::optional<std::int64_t> headerDate) const;

    InterfaceMode mode;
    ReplaySettings settings;
    IReplayOutput* output;
    CCaptureFeeder feeder;
    CReplayCore core;
    std::unique_ptr<IReplayDecoder> decoder;
    bool dateApplied = false;
    ReplaySummary counts;
    // The second being collected (or, when the time message ends its second,
    // the second last written), and the fix count where its messages began:
    // a fix reported since belongs to it.
    std::optional<std::int64_t> pendingSecond;
    std::uint64_t pendingFixStart = 0;
    SecondRecord pending;
    bool pendingUnwritten = false;  // pending holds a record not yet written
    // SecondBoundary::TimeFieldsDecide: the epoch key of the messages being
    // collected, and the measurement second one of them named (the
    // record's second), if any did.
    std::optional<std::int64_t> epochKey;
    std::optional<std::int64_t> epochSecond;
    std::string line;  // formatting buffer, reused
};

struct ReplayOptions {
    // The interface mode; empty: DetectInterfaceMode on the file's start.
    std::optional<InterfaceMode> mode;
    ReplaySettings settings;
};

// Replays a whole file: writes a "SECOND" record per second (unless
// summaryOnly) and the "SUMMARY" record to output. Returns false with a
// reason in `error` when the file cannot be opened or read; the summary is
// not written then (records of seconds before a read error midway stay
// written).
[[nodiscard]] bool ReplayFile(const std::string& path, const ReplayOptions& options,
                              IReplayOutput& output, ReplaySummary& summary, std::string& error);

}  // namespace horalux
