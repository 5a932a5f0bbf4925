// The u-blox UBX decoder: navigation (position, fix status, DOPs, time,
// satellites), timing (time pulse quantisation error, survey-in), leap
// seconds, receiver identification and hardware status, and the echoes of
// configuration polls. It fills the receiver state, the position object, the
// satellite table and grid status cells, and returns the text for the raw
// data window, which also feeds the PVT data log.
//
// Beyond the messages of the older receivers (NAV-POSLLH, NAV-STATUS,
// NAV-TIMEUTC, NAV-SVINFO, AID-HUI) it decodes their replacements on
// generation 8 to 10 receivers: NAV-PVT, NAV-SAT and NAV-TIMELS, with the
// same effects. Receivers set up for timing often send only GPS time and an
// ECEF solution: NAV-TIMEGPS and NAV-SOL then give the time (GPS week and
// time of week less the leap seconds) and NAV-SOL the position, but only
// while no better source has been seen (see ApplyGpsTime). NAV-CLOCK gives
// the receiver clock's bias and drift.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/decoders.h"
#include "protocols/nmea/nmea_format.h"
#include "protocols/ubx/ubx_host.h"
#include "protocols/ubx/ubx_reader.h"

namespace horalux {

// What the receiver said about leap seconds (AID-HUI, NAV-TIMELS).
struct UbxLeapInfo {
    // AID-HUI: the flags' three low bits are set; NAV-TIMELS: the current
    // leap second count is valid.
    bool valid = false;
    std::int32_t currentLs = 0;  // GPS minus UTC before the event, s
    std::int32_t futureLs = 0;   // GPS minus UTC from the event on, s
    // An event date is given (NAV-TIMELS without an announced change has
    // none).
    bool eventKnown = false;
    // The first day on which futureLs holds, days since the GPS epoch
    // 1980-01-06.
    std::int64_t eventDay = 0;
};

// The receiver state values that follow from the leap information at a
// given UTC month.
struct UbxLeapState {
    std::int32_t gpsUtcOffset = 0;
    // Empty: leave leapPending as it is.
    std::optional<std::int32_t> leapPending;
    std::int32_t leapIndicator = 0;
};

// Leap state at (year, month):
// - invalid information: offset 0, pending -1, indicator 0;
// - valid without an event: offset currentLs, pending 0, indicator 0;
// - event in a later month: offset currentLs, pending 1 when futureLs is
//   larger, 2 when smaller, unchanged when equal;
// - event in this or an earlier month: offset futureLs, pending -1;
// - the indicator is 1 (insert) or 2 (delete) during the whole calendar
//   month that ends with the leap second (the month before the event's),
//   else 0.
[[nodiscard]] UbxLeapState DeriveLeapState(const UbxLeapInfo& info, int year, int month);

// The u-blox extended satellite number of a NAV-SAT entry: GPS 1-32,
// SBAS 120-158, Galileo 211-246, BeiDou 159-163 and 33-64, IMES 173-182,
// QZSS 193-202, GLONASS 65-96 (255 for an unknown slot). 0 when the system
// and number have no extended number.
[[nodiscard]] std::int32_t UbxSatelliteNumber(std::uint8_t gnssId, std::uint8_t svId);

// The system and the number within it of a u-blox extended satellite number
// (the inverse of UbxSatelliteNumber; NAV-SVINFO gives its svid in this
// numbering too). The systems are numbered as u-blox gnssId: 0 GPS, 1 SBAS,
// 2 Galileo, 3 BeiDou, 4 IMES, 5 QZSS, 6 GLONASS. svId is the PRN within
// GPS (1-32), SBAS (120-158), Galileo (1-36), BeiDou (1-37), IMES (1-10)
// and QZSS (1-10), and the slot within GLONASS (1-32). Empty for a number
// that names no satellite, and for 255 (a GLONASS satellite whose slot is
// not known yet: no svId).
struct UbxSatelliteId {
    std::uint8_t gnssId = 0;
    std::uint8_t svId = 0;
    friend bool operator==(const UbxSatelliteId&, const UbxSatelliteId&) = default;
};
[[nodiscard]] std::optional<UbxSatelliteId> UbxSatelliteIdentity(std::int32_t number);

// The epoch of a UBX frame (0xB5 through CK_B): the GPS time of week, ms,
// that a NAV-class message carries (iTOW; at payload offset 0, or 4 for the
// messages that open with a version byte). Empty for every other frame and
// for a payload too short to hold it. The NAV messages of one navigation
// solution share it.
[[nodiscard]] std::optional<std::uint32_t> UbxNavEpochMs(std::string_view frame);

class CUbxDecoder final : public IUbxDecoder, private CNmeaOptionalParts {
  public:
    // host and the given parts must outlive the decoder. A part left null
    // is one the host does not have: its texts are not built.
    explicit CUbxDecoder(IUbxHost& host, const UbxHostParts& parts = {});

    // message: one whole UBX frame from 0xB5 through CK_B (the checksum
    // was checked by the framer). Returns the raw data window text, ended by
    // "\n"; empty when the message is not UBX. A message whose length field
    // does not match its size, or whose length does not fit its identity,
    // is shown but changes nothing. When the host wants no text
    // (IUbxHost::MessageTextWanted), a recognised message returns "\n".
    std::string DecodeUbxMessage(std::string_view message) override;

    // The measurement instant of the navigation epoch whose message named
    // the second handed over last, UTC ms since 1970, to the nearest ms:
    // the second named plus the fraction the message gave (nano, fTOW). A
    // receiver names the second nearest its epoch, so an epoch 1 ms early
    // lies in the second before the one it names. Empty before the first.
    [[nodiscard]] std::optional<std::int64_t> NamedInstantMs() const { return namedInstantMs; }

  private:
    // Per-message output: the details line (also the PVT log record) and,
    // for the messages that show something else, the result text after the
    // message name.
    struct Output {
        bool detailsWanted = false;
        bool textWanted = true;  // the result text is built
        bool detailsBuilt = false;
        std::string details = "...";
        std::optional<std::string> resultBody;
        void SetDetails(std::string line) {
            details = std::move(line);
            detailsBuilt = true;
        }
    };
    using Handler = void (CUbxDecoder::*)(const CUbxReader&, Output&);
    struct MessageType {
        std::uint8_t id;
        const char* name;     // appended to the class name, e.g. "-POSLLH "
        std::size_t minSize;  // payload length condition: minSize..maxSize
        std::size_t maxSize;
        Handler handler;
    };

    std::string DecodeClass(const UbxFrame& frame, Output& out);
    std::string DecodeTable(std::string_view className, const MessageType* types, std::size_t count,
                            const UbxFrame& frame, Output& out);

    // Navigation (ubx_nav.cpp).
    void NavPosEcef(const CUbxReader& payload, Output& out);
    void NavPosLlh(const CUbxReader& payload, Output& out);
    void NavStatus(const CUbxReader& payload, Output& out);
    void NavDop(const CUbxReader& payload, Output& out);
    void NavTimeGps(const CUbxReader& payload, Output& out);
    void NavTimeUtc(const CUbxReader& payload, Output& out);
    void NavPvt(const CUbxReader& payload, Output& out);
    void NavSol(const CUbxReader& payload, Output& out);
    void NavClock(const CUbxReader& payload, Output& out);
    // Fix status of NAV-STATUS and NAV-PVT (gpsFix and the flags byte whose
    // bit 0 is "fix OK" and bit 1 "differential solution").
    void ApplyFixStatus(std::uint8_t gpsFix, std::uint8_t flags);
    // Stores a valid UTC date and time as gpsTime and runs the second's
    // hand-over; an impossible date changes nothing. Second 60 (a leap
    // second, only at 23:59) is named 23:59:59 like the system clock names
    // it. When a leap second is announced for the end of this day, the
    // second before it names the next edge as the system clock will.
    // nanoNs: the fraction of the second the fields name (NAV-TIMEUTC,
    // NAV-PVT nano, ns, may be negative): the measurement instant.
    void ApplyUtcTime(int year, int month, int day, int hour, int minute, int second,
                      std::int32_t nanoNs);
    // The second a time-bearing message named (UTC, seconds since 1970;
    // leapSecond: it is 23:59:60, named 23:59:59): stored as gpsTime and
    // handed over once, however many messages name it. instantOffsetMs:
    // the measurement instant the message gave minus that second, ms.
    void ApplyNamedSecond(std::int64_t timeValue, bool leapSecond, std::int32_t instantOffsetMs);
    // GPS time (NAV-TIMEGPS, NAV-SOL: full week number, time of week in ms
    // and the fraction fTowNs, ns, -500000..500000) as the UTC second it
    // lies nearest to: GPS time less the leap-second count of the last
    // NAV-TIMEGPS that marked it valid, else of valid AID-HUI or NAV-TIMELS
    // information. Nothing without a known count, and nothing once a
    // NAV-PVT or NAV-TIMEUTC has given a valid UTC time: those carry the
    // receiver's own UTC and rule from then on, so a second is never named
    // by two sources that might disagree.
    void ApplyGpsTime(std::int32_t week, std::uint32_t towMs, std::int32_t fTowNs);
    // The receiver's time accuracy estimate (tAcc, ns) into the state,
    // capped at 65535 ns.
    void StoreTimeAccuracy(std::uint32_t tAccNs);
    // Seconds to add to gpsTime (already advanced by one) after the second
    // `named`: -1 before an inserted leap second (leapIndicator 1, named
    // 23:59:59 on the last day of a month), +1 before a deleted one
    // (leapIndicator 2, named 23:59:58), else 0.
    [[nodiscard]] static std::int64_t NextEdgeLeapAdjustment(std::int64_t named,
                                                             std::int32_t leapIndicator);
    // Reports a fix unless one of the same navigation epoch (GPS time of
    // week, ms) was reported already.
    void ReportFixOnce(std::uint32_t iTowMs, double latDeg, double lonDeg, double haeM,
                       double mslM);

    // Satellites (ubx_satellites.cpp).
    void NavSvInfo(const CUbxReader& payload, Output& out);
    void NavSat(const CUbxReader& payload, Output& out);
    void ShowSatelliteCounts(std::int32_t visible, std::int32_t used);

    // Leap seconds (ubx_leap.cpp).
    void AidHui(const CUbxReader& payload, Output& out);
    void NavTimeLs(const CUbxReader& payload, Output& out);
    // Applies the stored leap information for the UTC month of timeValue.
    void ApplyLeapState(std::int64_t timeValue);
    // The time whose month counts as current when leap information
    // arrives: gpsTime, or the calendar before the first time.
    [[nodiscard]] std::int64_t CurrentTimeValue();

    // Configuration echoes, receiver information, timing (ubx_config.cpp).
    void CfgPrt(const CUbxReader& payload, Output& out);
    void CfgTp(const CUbxReader& payload, Output& out);
    void CfgTmode(const CUbxReader& payload, Output& out);
    void CfgTmode2(const CUbxReader& payload, Output& out);
    void CfgNav5(const CUbxReader& payload, Output& out);
    void CfgTp5(const CUbxReader& payload, Output& out);
    void MonVer(const CUbxReader& payload, Output& out);
    void MonHw(const CUbxReader& payload, Output& out);
    void TimTp(const CUbxReader& payload, Output& out);
    void TimSvin(const CUbxReader& payload, Output& out);
    void TimDosc(const CUbxReader& payload, Output& out);

    // Puts text into a status cell; a changed cell goes to the
    // configuration log when satellite events are logged.
    void SetCell(GridCell cell, std::string_view text);

    IUbxHost& host;
    IUbxBinaryLog* binaryLog;  // null: no binary log

    void WriteBinaryLog(std::string_view message) {
        if (binaryLog != nullptr) {
            binaryLog->WriteBinaryLog(message);
        }
    }
    CTextFormatter text;
    // The last leap information received; it decides the leap state again
    // for every decoded second.
    std::optional<UbxLeapInfo> leapInfo;
    // The second whose hand-over ran last, and the epoch of the last fix.
    std::optional<std::pair<std::int64_t, bool>> lastDecodedSecond;  // second, leap second
    std::optional<std::uint32_t> lastFixItowMs;
    std::optional<std::int64_t> namedInstantMs;
    // GPS minus UTC, s, from the last NAV-TIMEGPS whose leap seconds were
    // marked valid.
    std::optional<std::int32_t> timeGpsLeapS;
    // A NAV-PVT or NAV-TIMEUTC gave a valid UTC time: GPS time no longer
    // names seconds.
    bool utcTimeSeen = false;
    // A NAV-PVT or NAV-POSLLH gave a position: NAV-SOL's ECEF position is
    // no longer reported.
    bool llhPositionSeen = false;
};

}  // namespace horalux
