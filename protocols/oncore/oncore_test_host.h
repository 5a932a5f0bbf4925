// Test support for the Motorola decoder tests: a host that records every
// call the decoder makes, a position object that records each fix, and a
// builder for messages of a given identity and length.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_nav.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_host.h"

namespace horalux::test {

// One reported fix, with the gpsTime the state held when it came.
struct RecordedFix {
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double haeM = 0.0;
    double mslM = 0.0;
    int positionMode = 0;
    std::int64_t gpsTime = 0;
};

// Records every fix the decoder reports, then passes it on to StoreFix so the base class keeps the
// last position as it would without the recorder.
class CRecordingNav final : public CGpsNavBase {
  public:
    CRecordingNav(const ReceiverState& receiverState, IReceiverCommands* sender)
        : CGpsNavBase(receiverState, sender) {}
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int positionMode) override {
        // The gpsTime is read from the state at the moment of the report, so a test can check
        // which second the decoder had stored before it reported the fix.
        fixes.push_back({latDeg, lonDeg, haeM, mslM, positionMode, State().gpsTime});
        StoreFix(latDeg, lonDeg, haeM, mslM);
        // Returns an empty string for every fix.
        return {};
    }
    std::vector<RecordedFix> fixes;
};

// The required host and every optional part in one recorder; decoders in
// tests are built with Parts(), so each part's calls are seen.
class CFakeOncoreHost final : public IOncoreHost,
                              public IOncoreSatelliteGrid,
                              public IRxIdWindow,
                              public IOncoreDataLog {
  public:
    // nav is built from state and this. state is declared before nav, so it is already constructed
    // when nav receives it; moving the state field below nav would hand nav an object that is not
    // yet constructed. The calendar starts at time 0.
    CFakeOncoreHost() : nav(state, this), calendar(std::int64_t{0}) {
        // Every recorder starts in Motorola binary mode; a test of another interface mode has to
        // change it after construction.
        state.interfaceMode = InterfaceMode::MotorolaBinary;
    }

    // ---- IDecoderHost
    ReceiverState& State() override { return state; }
    CSatelliteTable& Satellites() override { return satellites; }
    CGpsNavBase& Nav() override { return nav; }
    CGpsTime& GpsTimeCalendar() override { return calendar; }
    void SendCommand(std::string_view bytes) override { commands.emplace_back(bytes); }
    // Stores the gpsTime as it is when the clock is stepped. StoreMessageTime calls this before
    // adding its extra second, so the recorded value is the message's own second, not the next
    // one.
    void SyncPcClock() override { syncTimes.push_back(state.gpsTime); }
    void UpdateClockDisplay() override { ++displayCount; }
    void SetAntennaState(std::int32_t value) override { antennaCalls.push_back(value); }
    void SetNavigationState(std::int32_t value) override { navigationCalls.push_back(value); }
    void LogConfigLine(std::string_view line) override { configLines.emplace_back(line); }
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override { return earliest; }

    // ---- IOncoreHost
    [[nodiscard]] std::int32_t PositionFreshness(OncorePositionMessage message) const override {
        // freshness has three entries and is indexed by the enum's value, so this holds only for
        // enum values 0 to 2.
        return freshness[static_cast<std::size_t>(message)];
    }
    void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) override {
        freshness[static_cast<std::size_t>(message)] = seconds;
    }
    void StartTimer(OncoreTimer timer, std::chrono::milliseconds period) override {
        // Starting a timer again overwrites its period, so the map holds only the last period for
        // each timer.
        timers[timer] = period;
    }
    // The key stays in the map with an empty period. A test can tell a stopped timer (key present,
    // no value) from one never touched (no key); TimerRunning is false for both.
    void StopTimer(OncoreTimer timer) override { timers[timer] = std::nullopt; }
    // Reports whether the text differs from what the cell held before. operator[] creates a
    // missing cell as an empty string, so the first write of empty text to a new cell returns
    // false.
    bool SetStatusCell(OncoreStatusCell cell, std::string_view text) override {
        std::string& old = cells[cell];
        const bool changed = old != text;
        old = text;
        return changed;
    }
    [[nodiscard]] bool SaveSatsEvents() const override { return saveSatsEvents; }
    void SetConstellationText(std::string_view text) override { constellation = text; }
    [[nodiscard]] bool RxIdWindowOpen() const override { return idWindowOpen; }
    void SetRxIdText(std::string_view text) override { idText = text; }
    // Concatenates onto idText with no separator. SetRxIdText replaces the whole text, so the two
    // calls are checked by order.
    void AppendRxIdText(std::string_view text) override { idText += text; }
    [[nodiscard]] bool TextLinesWanted() const override { return textLines; }
    [[nodiscard]] bool ReplyTextWanted() const override { return replyText; }
    void WriteGpsBinaryLog(std::string_view message) override { binaryLog.emplace_back(message); }
    void WriteGpsLogLine(std::string_view line) override { logLines.emplace_back(line); }
    [[nodiscard]] bool ReceiverOnLocalTime() const override { return localTime; }
    [[nodiscard]] std::int32_t PositionMode() const override { return positionMode; }
    // Ignores both coordinates and returns the fixed geoidM, so a test controls the separation
    // directly.
    [[nodiscard]] double GeoidSeparation(double, double) const override { return geoidM; }
    [[nodiscard]] std::string DopSummaryText() const override { return dopSummary; }
    void RecordPositionReceiptTime() override { ++receiptTimes; }
    void NoteVisibleSatellites() override { ++visibleNotes; }
    void SetTimingAccuracy(std::uint16_t accuracyNs) override { timingAccuracy = accuracyNs; }
    [[nodiscard]] bool ShowNextTraimStatus() const override { return showNextTraim; }
    // After one call ShowNextTraimStatus returns false, which limits the ID-window display to the
    // next T-RAIM reply only.
    void ClearShowNextTraimStatus() override { showNextTraim = false; }
    void ArmPpsEvents() override { ++ppsArms; }
    void SetNmeaModeSupported(bool supported) override { nmeaModeSupported = supported; }
    void SetGalileoCapable(bool capable) override { galileoCapable = capable; }
    void SetRxSoftwareDate(std::string_view text) override { softwareDate = text; }

    // Every optional part is this recorder.
    [[nodiscard]] OncoreHostParts Parts() { return {this, this, this}; }

    // True only when the timer was started and not stopped since. A timer that was never started
    // has no key and also gives false.
    [[nodiscard]] bool TimerRunning(OncoreTimer timer) const {
        const auto it = timers.find(timer);
        return it != timers.end() && it->second.has_value();
    }

    ReceiverState state;
    CSatelliteTable satellites;
    CRecordingNav nav;
    CGpsTime calendar;

    std::vector<std::string> commands;
    // One entry per SyncPcClock call, in call order.
    std::vector<std::int64_t> syncTimes;  // gpsTime at each clock step
    int displayCount = 0;
    std::vector<std::int32_t> antennaCalls;
    std::vector<std::int32_t> navigationCalls;
    std::vector<std::string> configLines;
    // With 0, the roll-over correction in StoreMessageTime applies only to receiver times before
    // 1970, which means years 1900 to 1969.
    std::int64_t earliest = 0;
    // Zero-initialized, so every position message reads a freshness of 0 until it is set.
    std::array<std::int32_t, 3> freshness{};
    std::map<OncoreTimer, std::optional<std::chrono::milliseconds>> timers;
    std::map<OncoreStatusCell, std::string> cells;
    bool saveSatsEvents = false;
    std::string constellation;
    bool idWindowOpen = false;
    std::string idText;
    bool textLines = false;
    // Defaults to true, so T-RAIM text is built unless a test turns this off.
    bool replyText = true;
    std::vector<std::string> binaryLog;
    std::vector<std::string> logLines;
    bool localTime = false;
    std::int32_t positionMode = 0;
    double geoidM = 0.0;
    std::string dopSummary;
    int receiptTimes = 0;
    int visibleNotes = 0;
    // Empty until SetTimingAccuracy is called, so a test can tell "never reported" from a reported
    // 0.
    std::optional<std::uint16_t> timingAccuracy;
    bool showNextTraim = false;
    int ppsArms = 0;
    // Empty until the decoder calls SetNmeaModeSupported; false and "not called" are different
    // results.
    std::optional<bool> nmeaModeSupported;
    std::optional<bool> galileoCapable;
    std::string softwareDate;
};

// A message of one identity as the framer delivers it: "@@", identity and a
// zeroed payload up to `length` bytes, filled field by field (big-endian).
class CMessage {
  public:
    // Starts with "@@" and the identity, then pads with zero bytes up to length, or cuts back to
    // length if that is shorter. Example: CMessage("Bo", 7) gives "@@Bo" followed by three zero
    // bytes.
    CMessage(std::string_view identity, std::size_t length) : bytes("@@") {
        bytes += identity;
        bytes.resize(length, '\0');
    }
    // Put keeps only the low byte of each position, so U8(4, 0x1FF) writes 0xFF.
    CMessage& U8(std::size_t at, unsigned value) { return Put(at, 1, value); }
    CMessage& U16(std::size_t at, unsigned value) { return Put(at, 2, value); }
    CMessage& U24(std::size_t at, std::uint32_t value) { return Put(at, 3, value); }
    CMessage& U32(std::size_t at, std::uint32_t value) { return Put(at, 4, value); }
    // A negative value is written as two's complement: I16(at, -2) writes 0xFF 0xFE.
    CMessage& I16(std::size_t at, int value) {
        return Put(at, 2, static_cast<std::uint16_t>(value));
    }
    CMessage& I32(std::size_t at, std::int32_t value) {
        return Put(at, 4, static_cast<std::uint32_t>(value));
    }
    // Aborts rather than grow the message. Replacing text.size() bytes with text of the same size
    // keeps the length unchanged.
    CMessage& Text(std::size_t at, std::string_view text) {
        if (at + text.size() > bytes.size()) {
            std::abort();
        }
        bytes.replace(at, text.size(), text);
        return *this;
    }
    // Date and time fields at 4..14 of the position messages.
    CMessage& Time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, std::uint32_t fractionNs = 0) {
        // Same layout that ReadMessageTime reads at offset 4: month, day, a two-byte year, hour,
        // minute, second, then a four-byte fraction in nanoseconds. Example: year 2024 goes to
        // bytes 6 and 7 as 0x07 and 0xE8.
        return U8(4, month)
            .U8(5, day)
            .U16(6, year)
            .U8(8, hour)
            .U8(9, minute)
            .U8(10, second)
            .U32(11, fractionNs);
    }
    [[nodiscard]] const std::string& Bytes() const { return bytes; }
    // The same message one byte shorter or longer.
    [[nodiscard]] std::string Shorter() const { return bytes.substr(0, bytes.size() - 1); }
    // Appends one zero byte, so a test can feed a message one byte too long to check that the
    // decoder's length check rejects it.
    [[nodiscard]] std::string Longer() const { return bytes + '\0'; }

  private:
    // Writes value big-endian into width bytes starting at at; bits above the width are dropped.
    // Example: U24(at, 0x01020304) writes 02 03 04.
    CMessage& Put(std::size_t at, std::size_t width, std::uint32_t value) {
        if (at + width > bytes.size()) {
            std::abort();  // a fixture writes past its own message
        }
        for (std::size_t i = 0; i < width; ++i) {
            // The first byte gets the highest shift. For width 4 the shifts are 24, 16, 8, 0.
            const unsigned shift = static_cast<unsigned>(8 * (width - 1 - i));
            bytes[at + i] = static_cast<char>((value >> shift) & 0xFFU);
        }
        return *this;
    }

    std::string bytes;
};

// UTC seconds of a date and time (test expectations).
inline std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    // Returns -1 when TimeFromFields rejects the date.
    return CGpsTime::TimeFromFields(year, month, day, hour, minute, second).value_or(-1);
}

}  // namespace horalux::test
