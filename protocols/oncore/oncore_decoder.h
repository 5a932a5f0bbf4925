// COncoreDecoder: the decoder of every Motorola Oncore "@@" binary message
// (Motorola M12, VP, UT, GT, SL, XT, Synergy SSR and i-Lotus receivers).
//
// One call decodes one message as the Motorola framer delivers it ("@@",
// identity, payload; checksum and CR LF removed; one byte per char) into the
// receiver state, the satellite table and the position object of the host,
// and returns the text for the raw data window. Each identity has its own
// handler; a handler first checks the message length and leaves everything
// untouched when the message is short or over-long.
//
// The receiver's time goes into ReceiverState::gpsTime only when every field
// is in range (day 1..31 and valid for its month, month 1..12, year
// 1900..2999, hour, minute, second, fraction below one second). A date
// before host.EarliestPlausibleTime() comes from firmware that counts 1024
// GPS weeks; it is moved forward by whole 1024-week periods, and the first
// such correction of the run is noted once in the returned text
// (kRollOverNote). A second 60 (a leap second) stands for second 59 once
// more, so that the second after it is named 00.
//
// Threads: engine thread only. The host must outlive the decoder. Calls
// must not nest (the host never calls back into the decoder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/decoders.h"
#include "protocols/oncore/oncore_host.h"

namespace horalux {

// What a decoder remembers from one message to the next (the texts of a
// call are the call's own).
struct OncoreDecoderMemory {
    // Differential corrections are arriving ("@@Ck" seen; cleared by an
    // "@@Ek"/"@@Bk" with a correction age of 0 or less).
    bool dgpsReceiving = false;
    // The 1PPS input events of the port are armed ("@@AP" 100 PPS disarms).
    bool ppsEventsArmed = true;
    // The last T-RAIM setup text of "@@En"/"@@Bn" (only changes go to the
    // configuration log).
    std::string lastTraimText;
    // A receiver date has been moved forward by 1024-week periods.
    bool rollOverCorrected = false;
    // The correction has been noted in a returned text.
    bool rollOverNoted = false;
};

class COncoreDecoder final : public IMotorolaDecoder {
  public:
    // Appended (before the line feed) to the returned text of the first
    // message whose date was corrected for a GPS week roll-over.
    static constexpr std::string_view kRollOverNote = " (GPS week roll-over corrected)";
    // Seconds in one 1024-week GPS week-number period.
    static constexpr std::int64_t kRollOverPeriodSeconds = 1024LL * 7 * 86400;

    // host and the given parts must outlive the decoder. A part left null
    // is one the host does not have: its texts are not built.
    explicit COncoreDecoder(IOncoreHost& host, const OncoreHostParts& parts = {});
    ~COncoreDecoder() override;
    COncoreDecoder(const COncoreDecoder&) = delete;
    COncoreDecoder& operator=(const COncoreDecoder&) = delete;

    // Decodes one message. Returns "" when the message is shorter than 4
    // characters or does not start with "@@"; otherwise the text for the raw
    // data window (shown after "-> "), ending in a line feed: the identity
    // and the decoded values, "@@Xx ..." when there is nothing to show, or
    // "@@Ha ????" for a position message of the wrong length. Texts are
    // formatted in the C locale whatever the process locale.
    std::string DecodeOncoreMessage(std::string_view message) override;

    [[nodiscard]] const OncoreDecoderMemory& Memory() const { return memory; }
    // A receiver date was moved forward for a GPS week roll-over this run.
    [[nodiscard]] bool RollOverCorrected() const { return memory.rollOverCorrected; }
    // Differential corrections are arriving.
    [[nodiscard]] bool DgpsReceiving() const { return memory.dgpsReceiving; }

  private:
    IOncoreHost& host;
    OncoreHostParts parts;
    OncoreDecoderMemory memory;
    // The C locale for number formatting (a locale_t; void* keeps
    // <locale.h> out of this header).
    void* cLocale = nullptr;
};

}  // namespace horalux
