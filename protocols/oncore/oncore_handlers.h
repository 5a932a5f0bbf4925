// Inside the Motorola Oncore decoder: the bounds-checked big-endian reader,
// the working texts of one call, the text helpers and the handler of each
// message identity. Only the decoder's own .cpp files and tests include this.
//
// Offsets are byte positions in the message as the decoder receives it:
// 0 and 1 are "@@", 2 and 3 the identity, the payload starts at 4.
// Multi-byte fields are big-endian (most significant byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "protocols/oncore/oncore_decoder.h"

namespace horalux::oncore {

// Reads fixed-width big-endian fields of one message. A read that does not
// lie wholly inside the message returns 0 (an empty view for Bytes); the
// handlers check the message length first, so that only happens on a fault.
class COncoreReader {
  public:
    explicit COncoreReader(std::string_view bytes) : data(bytes) {}

    [[nodiscard]] std::size_t Size() const { return data.size(); }
    // True when n bytes from `at` lie inside the message.
    [[nodiscard]] bool Has(std::size_t at, std::size_t n) const {
        return at <= data.size() && n <= data.size() - at;
    }

    [[nodiscard]] std::uint8_t U8(std::size_t at) const;
    [[nodiscard]] std::int8_t I8(std::size_t at) const;
    [[nodiscard]] std::uint16_t U16(std::size_t at) const;
    [[nodiscard]] std::int16_t I16(std::size_t at) const;
    [[nodiscard]] std::uint32_t U24(std::size_t at) const;
    // 24-bit two's complement, sign-extended.
    [[nodiscard]] std::int32_t I24(std::size_t at) const;
    [[nodiscard]] std::uint32_t U32(std::size_t at) const;
    [[nodiscard]] std::int32_t I32(std::size_t at) const;
    // n raw bytes from `at`; empty when they do not lie inside the message.
    [[nodiscard]] std::string_view Bytes(std::size_t at, std::size_t n) const;
    // Bit `bit` (0 = least significant) of the byte at `at`, as 0 or 1.
    [[nodiscard]] unsigned Bit(std::size_t at, unsigned bit) const;

  private:
    [[nodiscard]] std::uint32_t Unsigned(std::size_t at, std::size_t width) const;

    std::string_view data;
};

// One decoder call: the message, its reader, the host and its optional
// parts, the decoder's memory, and the call's own working texts.
struct COncoreCall {
    COncoreCall(IOncoreHost& callHost, const OncoreHostParts& callParts,
                OncoreDecoderMemory& callMemory, std::string_view msg)
        : host(callHost), parts(callParts), memory(callMemory), message(msg), in(msg) {}

    IOncoreHost& host;
    const OncoreHostParts& parts;
    OncoreDecoderMemory& memory;
    std::string_view message;
    COncoreReader in;
    // What the call returns; starts as the identity and a blank ("@@Ha ").
    std::string reply;
    // The message's text line for the GPS log (without identity prefix).
    std::string logLine;
    // Written to the configuration log at the end of the call.
    std::string configText;

    [[nodiscard]] ReceiverState& State() { return host.State(); }
    [[nodiscard]] std::int32_t Model() { return ModelCode(host.State().identity.rxModel); }
    // The host has a receiver ID window and it is open.
    [[nodiscard]] bool RxIdWindowOpen() const {
        return parts.rxIdWindow != nullptr && parts.rxIdWindow->RxIdWindowOpen();
    }
    // The first four characters ("@@" and identity).
    [[nodiscard]] std::string_view Head() const { return message.substr(0, 4); }
};

// Milliarcseconds to degrees.
inline constexpr double kDegreesPerMas = 1.0 / 3600000.0;
// Centimetres per second to knots.
inline constexpr double kKnotsPerCmPerS = 0.019425;
// The seconds a decoded position message counts as fresh.
inline constexpr std::int32_t kFreshSeconds = 5;

// ---- The receiver's time of the second (position messages).

// Date and time fields as the receiver sent them: month, day, year (u16),
// hour, minute, second, then the fraction of the second in nanoseconds
// (u32), starting at one offset.
struct MessageTime {
    unsigned month = 0;
    unsigned day = 0;
    unsigned year = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::uint32_t fractionNs = 0;

    [[nodiscard]] double SecondsWithFraction() const { return second + fractionNs * 1e-9; }
};

[[nodiscard]] MessageTime ReadMessageTime(const COncoreReader& in, std::size_t at);

// UTC seconds since 1970 of the whole second the fields name; empty when a
// field is out of range: year 1900..2999, month 1..12, day 1..days of that
// month, hour 0..23, minute 0..59, second 0..60, fraction below 1e9 ns. A
// second 60 (leap second) counts as second 59 once more.
[[nodiscard]] std::optional<std::int64_t> ReceiverUtcSeconds(const MessageTime& t);

// The receiver's time of the second into the receiver state: the second
// with fraction, and - only when every field is in range - gpsTime, moved
// forward by whole 1024-week periods when it lies before the host's
// earliest plausible time, rounded to the nearest second and taken from
// local time to UTC when the receiver reports local time. With
// secondSteps, and only when gpsTime was stored: runs the clock step and
// the display step unless a 1PPS edge was handled this second, clears
// ppsHandled and adds one second, so that gpsTime names the next edge.
// Returns true when gpsTime was stored.
bool StoreMessageTime(COncoreCall& call, const MessageTime& t, bool secondSteps);

// ---- Text helpers (C locale: the decoder selects it for the whole call).

// Appends printf-formatted text.
void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// printf-formatted text.
[[nodiscard]] std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Receiver text for logs, windows and the telnet link: printable ASCII kept,
// CR LF, a lone CR or a lone LF become one line feed, every other byte is
// dropped.
[[nodiscard]] std::string PrintableText(std::string_view raw);
// Receiver text for a single line: printable ASCII only.
[[nodiscard]] std::string PrintableLine(std::string_view raw);
// "PASS" for a clear bit, "FAIL" for a set one.
[[nodiscard]] const char* PassFail(unsigned bit);
// words[value], or `otherwise` for a value past the list.
[[nodiscard]] inline const char* Pick(std::uint8_t value, std::initializer_list<const char*> words,
                                      const char* otherwise = "ERROR") {
    return value < words.size() ? words.begin()[value] : otherwise;
}
// Leading and trailing blanks removed.
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

// The ending of every configuration echo: the reply text is appended to the
// receiver ID window when it exists and becomes the configuration text.
void FinishEcho(COncoreCall& call);

// ---- Handlers. Each is called only for its identity, with the message
// length already checked against the identity's length.
using OncoreHandler = void (*)(COncoreCall& call);

// The handler and expected length of an identity; nullptr when the decoder
// has no handler for it (its reply stays "@@Xx ...").
struct OncoreHandlerEntry {
    char first;
    char second;
    // Accepted decoded lengths ("@@", identity, payload), minLength..maxLength.
    std::size_t minLength;
    std::size_t maxLength;
    OncoreHandler handler;
    // The reply for a message of another length; empty keeps "@@Xx ...".
    std::string_view wrongLengthReply;
};
[[nodiscard]] const OncoreHandlerEntry* FindOncoreHandler(char first, char second);

// Position, status and satellites (oncore_position.cpp).
void DecodeHa(COncoreCall& call);
void DecodeHb(COncoreCall& call);
void DecodeEa(COncoreCall& call);
void DecodeBa(COncoreCall& call);
void DecodeBb(COncoreCall& call);
void DecodeEk(COncoreCall& call);
void DecodeBk(COncoreCall& call);
void DecodeCk(COncoreCall& call);
void DecodeEg(COncoreCall& call);
void DecodeBg(COncoreCall& call);

// Timing, T-RAIM and UTC (oncore_timing.cpp).
void DecodeGj(COncoreCall& call);
void DecodeBj(COncoreCall& call);
void DecodeBo(COncoreCall& call);
void DecodeHn(COncoreCall& call);
void DecodeEn(COncoreCall& call);
void DecodeBn(COncoreCall& call);
void DecodeHr(COncoreCall& call);
void DecodeTimingEcho(COncoreCall& call);  // Aa Ab Ac Aw Ax Ay Az AP Ga Gb Gc Gd Ge Gf Gk

// Configuration echoes, self tests and Synergy messages (oncore_config.cpp).
void DecodeConfigEcho(COncoreCall& call);           // AA..AS, Ad..Av (but Aa Ab Ac Aw..Az)
void DecodeAlmanacAndEphemeris(COncoreCall& call);  // Bd Bf Cb Cc
void DecodeCe(COncoreCall& call);
void DecodeReceiverMode(COncoreCall& call);  // Cf Cg Ir
void DecodeSelfTest(COncoreCall& call);      // Ca Fa Ia
void DecodeSynergy(COncoreCall& call);       // SP Sa Sc Sm So Sp St Sx Sz
void DecodeVendorData(COncoreCall& call);    // Tj Tk Tm Tr Wb Wm Wo Ws

// Receiver identification (oncore_identify.cpp).
void DecodeCj(COncoreCall& call);

}  // namespace horalux::oncore
