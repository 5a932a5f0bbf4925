// The CMC Allstar/Superstar decoder: navigation data in user coordinates
// (identity 20: time, position, fix state, DOPs), satellite visibility (33),
// DGPS configuration (43), software identification (45) and timing status
// (113: time, leap second, GPS - UTC offset). Every other identity is only
// named. It fills the receiver state, the position object, the satellite
// table and grid status cells, and returns the text for the raw data
// window, which also feeds the PVT data log.
//
// Time: identity 20 plays the part of NMEA RMC and identity 113 that of
// ZDA: 113 (when its mode byte says the time is valid) sets the time and
// marks the second, and 20 sets it only in seconds without a 113.
//
// The decoder keeps no state between messages. Engine thread only.
#pragma once

#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "core/decoders.h"
#include "protocols/cmc/cmc_host.h"
#include "protocols/nmea/nmea_format.h"

namespace horalux {

// Degrees per radian.
inline constexpr double kCmcDegreesPerRadian = 180.0 / std::numbers::pi;

// Payload bytes each decoded identity's layout needs; a shorter message of
// that identity changes nothing.
inline constexpr std::size_t kCmcNavigationPayload = 68;    // identity 20
inline constexpr std::size_t kCmcVisibilityPayload = 61;    // identity 33
inline constexpr std::size_t kCmcDgpsConfigPayload = 1;     // identity 43
inline constexpr std::size_t kCmcIdentityPayload = 95;      // identity 45
inline constexpr std::size_t kCmcTimingStatusPayload = 52;  // identity 113

// The leap indicator for a leap second the receiver reports pending
// (leapPending 1 insert, 2 delete; anything else none) at a UTC month
// (1..12; 0 not known). The receiver names no date for the leap; a leap
// second is scheduled for the end of June or December (the first choice of
// the rule that schedules them, and every leap second so far), so the
// warning is given only during those two months: the month whose last day
// ends with the leap. 0 in every other case.
[[nodiscard]] std::int32_t CmcLeapIndicator(std::int32_t leapPending, int month);

class CCmcDecoder final : public ICmcDecoder, private CNmeaOptionalParts {
  public:
    // host and the given parts must outlive the decoder. A part left null
    // is one the host does not have: its texts are not built.
    explicit CCmcDecoder(ICmcHost& host, const CmcHostParts& parts = {});

    // message: SOH through the checksum as the framer delivers it (the
    // checksum and the identity complement were checked there). Returns
    // the raw data window text ended by "\n", or empty: a message of fewer
    // than 4 bytes or without SOH, and the messages whose text is shown
    // only while details are wanted (raw data window open or a PVT log
    // record due) when they are not. Never reads past the message's end.
    // A host that wants no text (ICmcHost::MessageTextWanted) gets "\n" for
    // a recognised message instead.
    std::string DecodeCmcMessage(std::string_view message) override;

  private:
    struct Output {
        bool detailsWanted = false;
        std::string result;
        std::string details;
        std::string configText;
    };
    // The time fields of identities 20 and 113, as received.
    struct TimeFields {
        unsigned hours = 0;
        unsigned minutes = 0;
        double seconds = 0.0;  // with the message's rounding offset added
        unsigned day = 0;
        unsigned month = 0;
        unsigned year = 0;
    };

    void Navigation(std::string_view payload, Output& out);
    void Visibility(std::string_view payload, Output& out);
    void DgpsConfiguration(std::string_view payload);
    void Identification(std::string_view payload, Output& out);
    void TimingStatus(std::string_view payload, Output& out);

    // The UTC time value the fields name (local-time bias and GPS week
    // roll-over applied); empty for any field out of range.
    [[nodiscard]] std::optional<std::int64_t> UtcTimeOf(const TimeFields& fields) const;
    // Stores the second (when the fields are valid) and runs the second's
    // hand-over with the message's 1PPS flag. Fields out of range leave
    // gpsTime as it is; the hand-over still runs once a time is known.
    void HandOverSecond(const TimeFields& fields, bool& ppsFlag);
    [[nodiscard]] std::string TimeText(const TimeFields& fields) const;

    // Puts text into a status cell; a changed cell goes to the
    // configuration log when satellite events are logged.
    void SetCell(GridCell cell, std::string_view text);

    ICmcHost& host;
    ICmcBinaryLog* binaryLog;
    ICmcStatusBar* statusBar;
    CTextFormatter text;
};

}  // namespace horalux
