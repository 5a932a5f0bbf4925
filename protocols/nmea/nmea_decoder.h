// The NMEA 0183 decoder for every receiver that talks NMEA: Motorola (and
// compatible) receivers in their NMEA mode, Garmin, generic receivers and
// u-blox receivers in NMEA mode or mixing NMEA texts into UBX. It turns
// sentences into the receiver state, the position object, the satellite
// table and grid status cells, the receiver ID window and the GPS data logs.
//
// Sentences: GGA, GSA, GSV, RMC, ZDA, GLL, VTG and TXT of the talkers "GP"
// (GPS), "GN" (combined), "GL" (GLONASS), "GA" (Galileo), "GB" (BeiDou) and
// "GQ" (QZSS); Garmin "$PGRMT", "$PGRMI", "$PGRMC", "$PGRMO"; Synergy
// "$PSYN,VEL".
//
// Engine thread only. The decoder keeps its own small state between
// sentences (repeat texts, the satellite epoch); everything it decodes goes
// to the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decoders.h"
#include "protocols/nmea/nmea_fields.h"
#include "protocols/nmea/nmea_format.h"
#include "protocols/nmea/nmea_host.h"

namespace horalux {

// The extended satellite number used in the channel table for satellite n of
// GNSS system `system` (NMEA 4.10 system ids: 1 GPS, 2 GLONASS, 3 Galileo,
// 4 BeiDou, 5 QZSS, 6 NavIC). Numbers outside 1..64 are returned unchanged.
// GPS n > 32 (SBAS) gives n + 87; Galileo n <= 36 gives n + 210; BeiDou
// n <= 5 gives n + 158 and n 6..37 gives n + 27; QZSS n <= 10 gives n + 192;
// every other case returns n.
[[nodiscard]] std::int32_t MapGnssSatelliteNumber(std::int32_t system, std::int32_t n);

// The GNSS system id of a two-letter NMEA talker: "GP" 1, "GL" 2, "GA" 3,
// "GB" 4, "GQ" 5; 0 for "GN" (several systems) and any other text.
[[nodiscard]] std::int32_t NmeaTalkerSystem(std::string_view talker);

// The time of day a sentence's time field gives, microseconds since midnight
// UTC, read as the decoder reads it (ReadNmeaTimeOfDay, IsValidTimeOfDay):
// the first field of the sentences that carry the time of their fix (GGA,
// GNS, RMC, ZDA). Empty for any other sentence and for an empty or invalid
// field. (GLL is left out: some receivers send it with the time of an older
// fix.) A replay groups the sentences of one fix by it.
[[nodiscard]] std::optional<std::int64_t> NmeaFixTimeOfDayUs(std::string_view sentence);

// The common end of a decoded second, shared by the NMEA and UBX time
// messages. The decoder has just stored gpsTime for the second its message
// named; ppsFlag is that decoder's 1PPS flag (ppsHandled, ppsHandledRmc or
// ppsHandledZda of the host's state). When it is clear no 1PPS edge ran the
// once-per-second steps, so this runs the clock step, sets decoderClockStep
// and runs the display step. Then it clears ppsFlag and ppsHandled and adds
// one second to gpsTime, so that gpsTime names the second the next edge
// marks.
void FinishDecodedSecond(IDecoderHost& host, bool& ppsFlag);

// Moves a receiver's date forward by whole GPS week-number cycles (1024
// weeks) while it lies before earliestPlausibleTime: a receiver whose
// firmware did not handle the 10-bit week roll-over reports dates 1024
// weeks early. earliestPlausibleTime <= 0 changes nothing.
[[nodiscard]] std::int64_t CorrectWeekRollover(std::int64_t timeValue,
                                               std::int64_t earliestPlausibleTime);

class CNmeaDecoder final : public INmeaDecoder, private CNmeaOptionalParts {
  public:
    // host and the given parts must outlive the decoder. A part left null
    // is one the host does not have: its texts are not built.
    explicit CNmeaDecoder(INmeaHost& host, const NmeaHostParts& parts = {});

    // sentence: "$" and body as the framer delivers it, without "*hh" and
    // CR LF. Returns true when the sentence was recognised (a repeat of the
    // previous sentence of its type included). Never reads past the end of
    // the text, whatever it holds.
    [[nodiscard]] bool DecodeNmeaSentence(std::string_view sentence) override;

  private:
    // The sentence types whose previous text is kept to recognise repeats.
    enum RepeatSlot : std::size_t {
        kRepeatZda,
        kRepeatGsa,
        kRepeatGsv,
        kRepeatGll,
        kRepeatRmc,
        kRepeatVtg,
        kRepeatPgrmt,
        kRepeatPgrmi,
        kRepeatPgrmc,
        kRepeatPgrmo,
        kRepeatSlotCount
    };
    // GNSS system of one GSA sentence of the current epoch.
    struct GsaSystem {
        std::int32_t systemId = 0;  // NMEA 4.10 system id 1..6; 0 unknown
        bool hasSatellites = true;  // the sentence listed at least one satellite
    };
    static constexpr std::size_t kGsaSystemSlots = 6;
    // Gap after which GSA and GSV sentences belong to a new epoch, ms.
    static constexpr std::int64_t kEpochGapMs = 1500;

    // One function per sentence type; each returns whether it recognised
    // the sentence. `reachesEnd` is cleared by the sentences that skip the
    // common end (TXT, repeats, RMC without status "A").
    bool DecodeGga(std::string_view sentence);
    bool DecodeGsa(std::string_view sentence, bool& reachesEnd);
    bool DecodeGsv(std::string_view sentence, std::int32_t talkerSystem, bool& reachesEnd);
    bool DecodeRmc(std::string_view sentence, bool& reachesEnd);
    bool DecodeZda(std::string_view sentence, bool& reachesEnd);
    bool DecodeTxt(std::string_view sentence);
    bool DecodePgrmt(std::string_view sentence, bool& reachesEnd);
    bool DecodePgrmi(std::string_view sentence, bool& reachesEnd);
    bool DecodePgrmc(std::string_view sentence, bool& reachesEnd);
    bool DecodePgrmo(std::string_view sentence, bool& reachesEnd);
    bool DecodeOther(std::string_view sentence);

    // GGA helpers.
    void ApplyGgaFixType(std::int32_t quality, std::int32_t satellites);
    void ApplyGgaDifferential(std::int32_t quality, CNmeaFieldReader& fields);
    // GSV helpers.
    void RecordGsaSystem(std::string_view sentence);
    [[nodiscard]] std::int32_t GsvGroupSystem() const;

    // True when sentence equals the previous sentence of its type; otherwise
    // the sentence becomes the previous one.
    bool IsRepeat(RepeatSlot slot, std::string_view sentence);
    // Puts text into a status cell; a changed cell goes to the
    // configuration log when satellite events are logged.
    void SetCell(GridCell cell, std::string_view text);
    // Shows the satellites counted since the last flush.
    void FlushVisibleCount();
    // GGA, and RMC and ZDA when they are not repeats, begin a new epoch.
    void StartEpoch();
    // The UTC time value of a date and time of day; the seconds are rounded
    // to the nearest whole second; the receiver's local-time bias and the
    // week roll-over are applied. Empty for a date that is not a real one.
    [[nodiscard]] std::optional<std::int64_t> UtcTimeOf(std::int32_t year, std::int32_t month,
                                                        std::int32_t day,
                                                        const NmeaTimeOfDay& time) const;

    INmeaHost& host;

    CTextFormatter text;

    std::array<std::string, kRepeatSlotCount> lastText;
    bool epochStart = true;
    std::array<GsaSystem, kGsaSystemSlots> gsaSystems;
    std::int32_t gsaCount = 0;
    std::int64_t lastGsaTickMs = 0;
    std::int64_t lastGsvTickMs = 0;
    std::int32_t gsvGroup = 0;
    std::int32_t gsvGroupsLastEpoch = 0;
    std::int32_t nextTrackedSlot = 0;
    std::int32_t nextUntrackedSlot = 15;
    std::int32_t visibleTotal = 0;
    bool visiblePending = false;

    // Built by the current sentence, handed to the logs at its end.
    std::string pvtRecordLine;
    std::string configText;
};

}  // namespace horalux
