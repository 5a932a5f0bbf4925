/*
 * Decodes one Oncore "@@" message per call into host state and a reply text. COncoreReader pulls
 * big-endian fields out of the payload and bounds-checks each one. AppendF and Format build the
 * reply text. A table, sorted at compile time, maps each two-character identity to a handler and
 * its allowed decoded length. DecodeOncoreMessage switches the thread to the C locale, logs the
 * raw bytes, runs the matching handler on a per-call COncoreCall, and then finishes the reply. It
 * also passes the call's log line and configuration text to the host. OncoreDecoderMemory is the
 * only state that survives from one call to the next.
 */
#include "protocols/oncore/oncore_decoder.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "protocols/oncore/oncore_handlers.h"

namespace horalux {

namespace oncore {

// ---- Reader.

std::uint32_t COncoreReader::Unsigned(std::size_t at, std::size_t width) const {
    // An out-of-range read yields 0, which callers cannot tell apart from a field that is really
    // zero.
    if (!Has(at, width)) {
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Big-endian: bytes 0x01 0x02 give 0x0102. Only widths up to 4 fit the 32-bit result.
        value = (value << 8U) | static_cast<std::uint8_t>(data[at + i]);
    }
    return value;
}

std::uint8_t COncoreReader::U8(std::size_t at) const {
    return static_cast<std::uint8_t>(Unsigned(at, 1));
}

std::int8_t COncoreReader::I8(std::size_t at) const {
    return static_cast<std::int8_t>(U8(at));
}

std::uint16_t COncoreReader::U16(std::size_t at) const {
    return static_cast<std::uint16_t>(Unsigned(at, 2));
}

std::int16_t COncoreReader::I16(std::size_t at) const {
    // Two's-complement reinterpretation, so 0xFFFF gives -1.
    return static_cast<std::int16_t>(U16(at));
}

std::uint32_t COncoreReader::U24(std::size_t at) const {
    return Unsigned(at, 3);
}

std::int32_t COncoreReader::I24(std::size_t at) const {
    const std::uint32_t raw = U24(at);
    const auto value = static_cast<std::int32_t>(raw);
    // Sign-extends bit 23 by hand: raw 0xFFFFFE is 16777214, minus 0x1000000 gives -2.
    return (raw & 0x800000U) != 0 ? value - 0x1000000 : value;
}

std::uint32_t COncoreReader::U32(std::size_t at) const {
    return Unsigned(at, 4);
}

std::int32_t COncoreReader::I32(std::size_t at) const {
    return static_cast<std::int32_t>(U32(at));
}

std::string_view COncoreReader::Bytes(std::size_t at, std::size_t n) const {
    // An out-of-range span gives an empty view rather than a short one.
    return Has(at, n) ? data.substr(at, n) : std::string_view{};
}

unsigned COncoreReader::Bit(std::size_t at, unsigned bit) const {
    // Bit 0 is the least significant bit; a byte past the end reads as 0.
    return (static_cast<unsigned>(U8(at)) >> bit) & 1U;
}

// ---- Text helpers.

namespace {

// The first heap size of a text that grows by several appends.
constexpr std::size_t kGrowingTextBytes = 256;

// The callers' printf-style formats are checked at their own call sites.
__attribute__((format(printf, 2, 0))) void AppendV(std::string& out, const char* format,
                                                   std::va_list args) {
    // The first formatting pass goes here, so short pieces need no heap write of their own.
    std::array<char, 512> buffer;  // vsnprintf writes what is read
    std::va_list again;
    // The first vsnprintf consumes args, so the second pass, for long output, needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    // On a format error nothing is appended and out is unchanged.
    if (n < 0) {
        va_end(again);
        return;
    }
    const auto length = static_cast<std::size_t>(n);
    // Room for one more character (the reply's closing line feed), and a
    // text that keeps growing by many small pieces (a listing, a text line)
    // grows in large steps: one allocation instead of one per doubling.
    const std::size_t needed = out.size() + length + 1;
    if (needed > out.capacity()) {
        // Example: size 100, capacity 100, piece 20 gives needed 121, so it reserves max(121, 200,
        // 256) = 256. An empty out reserves exactly needed.
        out.reserve(out.empty() ? needed
                                : std::max({needed, 2 * out.capacity(), kGrowingTextBytes}));
    }
    if (length < buffer.size()) {
        out.append(buffer.data(), length);
    } else {
        const std::size_t start = out.size();
        // The extra byte holds the terminator vsnprintf writes; the next resize drops it. This
        // path runs when output is 512 characters or more.
        out.resize(start + length + 1);
        std::vsnprintf(out.data() + start, length + 1, format, again);
        out.resize(start + length);
    }
    va_end(again);
}

bool IsPrintable(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    // Only ASCII space through tilde pass; tab, DEL and bytes of 0x80 and above are dropped.
    return b >= 0x20 && b <= 0x7E;
}

}  // namespace

void AppendF(std::string& out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
}

std::string Format(const char* format, ...) {
    std::string out;
    std::va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
    return out;
}

// Keeps line structure: "a\r\nb\rc" becomes "a\nb\nc". A CR or CR LF becomes one LF, a lone LF
// stays, and other non-printables vanish.
std::string PrintableText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            out += '\n';
        } else if (IsPrintable(c)) {
            out += c;
        }
    }
    return out;
}

// Unlike PrintableText, line breaks are dropped too, giving a single line.
std::string PrintableLine(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        if (IsPrintable(c)) {
            out += c;
        }
    }
    return out;
}

const char* PassFail(unsigned bit) {
    // A set bit means the test failed.
    return bit != 0 ? "FAIL" : "PASS";
}

std::string_view TrimBlanks(std::string_view text) {
    // Only spaces are trimmed, not tabs; an all-blank or empty text gives an empty view.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void FinishEcho(COncoreCall& call) {
    if (call.RxIdWindowOpen()) {
        // Copies the reply as it stands at this point, so the reply text must be complete before
        // this is called.
        call.parts.rxIdWindow->AppendRxIdText(call.reply);
    }
    // DecodeOncoreMessage hands this text to host.LogConfigLine after the handler returns.
    call.configText = call.reply;
}

// ---- The handler table, sorted by identity (byte order) for binary search.
// Lengths are the decoded lengths: the total length on the wire less the
// checksum and CR LF.

namespace {

// Replies that replace the whole text when these identities arrive with the wrong length.
constexpr std::string_view kWrongHa = "@@Ha ????";
constexpr std::string_view kWrongHb = "@@Hb ????";
constexpr std::string_view kWrongHn = "@@Hn, ????";
constexpr std::string_view kWrongHr = "@@Hr ????";

constexpr OncoreHandlerEntry Entry(char a, char b, std::size_t length, OncoreHandler handler,
                                   std::string_view wrong = {}) {
    // Minimum and maximum length are equal; only "@@Ws" needs a range.
    return OncoreHandlerEntry{a, b, length, length, handler, wrong};
}

constexpr std::array kHandlers = {
    Entry('A', 'A', 5, DecodeConfigEcho),
    Entry('A', 'B', 5, DecodeConfigEcho),
    Entry('A', 'C', 6, DecodeConfigEcho),
    Entry('A', 'D', 6, DecodeConfigEcho),
    Entry('A', 'E', 5, DecodeConfigEcho),
    Entry('A', 'J', 5, DecodeConfigEcho),
    Entry('A', 'M', 8, DecodeConfigEcho),
    Entry('A', 'N', 5, DecodeConfigEcho),
    Entry('A', 'O', 5, DecodeConfigEcho),
    Entry('A', 'P', 5, DecodeTimingEcho),
    Entry('A', 'Q', 5, DecodeConfigEcho),
    Entry('A', 'S', 5, DecodeConfigEcho),
    Entry('A', 'a', 7, DecodeTimingEcho),
    Entry('A', 'b', 7, DecodeTimingEcho),
    Entry('A', 'c', 8, DecodeTimingEcho),
    Entry('A', 'd', 8, DecodeConfigEcho),
    Entry('A', 'e', 8, DecodeConfigEcho),
    Entry('A', 'f', 12, DecodeConfigEcho),
    Entry('A', 'g', 5, DecodeConfigEcho),
    Entry('A', 'h', 5, DecodeConfigEcho),
    Entry('A', 'i', 6, DecodeConfigEcho),
    Entry('A', 'j', 5, DecodeConfigEcho),
    Entry('A', 'k', 6, DecodeConfigEcho),
    Entry('A', 'l', 6, DecodeConfigEcho),
    Entry('A', 'm', 9, DecodeConfigEcho),
    Entry('A', 'n', 5, DecodeConfigEcho),
    Entry('A', 'p', 22, DecodeConfigEcho),
    Entry('A', 'q', 5, DecodeConfigEcho),
    Entry('A', 'r', 5, DecodeConfigEcho),
    Entry('A', 's', 17, DecodeConfigEcho),
    Entry('A', 't', 5, DecodeConfigEcho),
    Entry('A', 'u', 9, DecodeConfigEcho),
    Entry('A', 'v', 5, DecodeConfigEcho),
    Entry('A', 'w', 5, DecodeTimingEcho),
    Entry('A', 'x', 6, DecodeTimingEcho),
    Entry('A', 'y', 8, DecodeTimingEcho),
    Entry('A', 'z', 8, DecodeTimingEcho),
    Entry('B', 'a', 65, DecodeBa),
    Entry('B', 'b', 89, DecodeBb),
    Entry('B', 'd', 20, DecodeAlmanacAndEphemeris),
    Entry('B', 'f', 77, DecodeAlmanacAndEphemeris),
    Entry('B', 'g', 119, DecodeBg),
    Entry('B', 'j', 5, DecodeBj),
    Entry('B', 'k', 66, DecodeBk),
    Entry('B', 'n', 56, DecodeBn),
    Entry('B', 'o', 5, DecodeBo),
    Entry('C', 'a', 6, DecodeSelfTest),
    Entry('C', 'b', 30, DecodeAlmanacAndEphemeris),
    Entry('C', 'c', 77, DecodeAlmanacAndEphemeris),
    Entry('C', 'e', 49, DecodeCe),
    Entry('C', 'f', 4, DecodeReceiverMode),
    Entry('C', 'g', 5, DecodeReceiverMode),
    Entry('C', 'j', 291, DecodeCj),
    Entry('C', 'k', 4, DecodeCk),
    Entry('E', 'a', 73, DecodeEa),
    Entry('E', 'g', 155, DecodeEg),
    Entry('E', 'k', 68, DecodeEk),
    Entry('E', 'n', 66, DecodeEn),
    Entry('F', 'a', 6, DecodeSelfTest),
    Entry('G', 'a', 17, DecodeTimingEcho),
    Entry('G', 'b', 14, DecodeTimingEcho),
    Entry('G', 'c', 5, DecodeTimingEcho),
    Entry('G', 'd', 5, DecodeTimingEcho),
    Entry('G', 'e', 5, DecodeTimingEcho),
    Entry('G', 'f', 6, DecodeTimingEcho),
    Entry('G', 'j', 18, DecodeGj),
    Entry('G', 'k', 10, DecodeTimingEcho),
    Entry('H', 'a', 151, DecodeHa, kWrongHa),
    Entry('H', 'b', 51, DecodeHb, kWrongHb),
    Entry('H', 'n', 75, DecodeHn, kWrongHn),
    Entry('H', 'r', 167, DecodeHr, kWrongHr),
    Entry('I', 'a', 7, DecodeSelfTest),
    Entry('I', 'r', 4, DecodeReceiverMode),
    Entry('S', 'P', 8, DecodeSynergy),
    Entry('S', 'a', 181, DecodeSynergy),
    Entry('S', 'c', 5, DecodeSynergy),
    Entry('S', 'm', 5, DecodeSynergy),
    Entry('S', 'o', 5, DecodeSynergy),
    Entry('S', 'p', 5, DecodeSynergy),
    Entry('S', 't', 5, DecodeSynergy),
    Entry('S', 'x', 5, DecodeSynergy),
    Entry('S', 'z', 5, DecodeSynergy),
    Entry('T', 'j', 24, DecodeVendorData),
    Entry('T', 'k', 62, DecodeVendorData),
    Entry('T', 'm', 16, DecodeVendorData),
    Entry('T', 'r', 594, DecodeVendorData),
    Entry('W', 'b', 6, DecodeVendorData),
    Entry('W', 'm', 19, DecodeVendorData),
    Entry('W', 'o', 6, DecodeVendorData),
    // "@@Ws" is 18 or 19 bytes on the wire.
    OncoreHandlerEntry{'W', 's', 15, 16, DecodeVendorData, {}},
};

// Compares as unsigned char, so the order is byte order whatever the signedness of char; uppercase
// sorts before lowercase, so 'S','P' precedes 'S','a'.
constexpr bool Before(const OncoreHandlerEntry& a, const OncoreHandlerEntry& b) {
    return static_cast<unsigned char>(a.first) < static_cast<unsigned char>(b.first) ||
           (a.first == b.first &&
            static_cast<unsigned char>(a.second) < static_cast<unsigned char>(b.second));
}

constexpr bool TableSorted() {
    for (std::size_t i = 1; i < kHandlers.size(); ++i) {
        // A strict less-than, so a duplicate identity fails the check as well as a misplaced one.
        if (!Before(kHandlers[i - 1], kHandlers[i])) {
            return false;
        }
    }
    return true;
}
static_assert(TableSorted(), "handler table must be sorted by identity, without duplicates");

}  // namespace

const OncoreHandlerEntry* FindOncoreHandler(char first, char second) {
    // Only the identity of the key is compared; the other fields are placeholders.
    const OncoreHandlerEntry key{first, second, 0, 0, nullptr, {}};
    std::size_t low = 0;
    std::size_t high = kHandlers.size();
    // Lower-bound search: low ends at the first entry not before the key.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (Before(kHandlers[mid], key)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // The lower bound may be past the end or a different identity; either case gives nullptr.
    if (low < kHandlers.size() && kHandlers[low].first == first &&
        kHandlers[low].second == second) {
        return &kHandlers[low];
    }
    return nullptr;
}

}  // namespace oncore

// ---- The decoder.

namespace {

// Selects the C locale for the calling thread for as long as it lives, so
// that every number the call formats has a decimal point.
class CScopedLocale {
  public:
    explicit CScopedLocale(void* locale)
        : previous(locale != nullptr ? uselocale(static_cast<locale_t>(locale)) : nullptr) {}
    ~CScopedLocale() {
        if (previous != nullptr) {
            uselocale(previous);
        }
    }
    CScopedLocale(const CScopedLocale&) = delete;
    CScopedLocale& operator=(const CScopedLocale&) = delete;

  private:
    locale_t previous;
};

}  // namespace

COncoreDecoder::COncoreDecoder(IOncoreHost& decoderHost, const OncoreHostParts& hostParts)
    : host(decoderHost), parts(hostParts), cLocale(newlocale(LC_ALL_MASK, "C", nullptr)) {}

COncoreDecoder::~COncoreDecoder() {
    if (cLocale != nullptr) {
        freelocale(static_cast<locale_t>(cLocale));
    }
}

std::string COncoreDecoder::DecodeOncoreMessage(std::string_view message) {
    // Bytes 2 and 3 hold the identity, so four characters is the minimum.
    if (message.size() < 4 || !message.starts_with("@@")) {
        return {};
    }
    // Held until return, so the handler and every append below format with a decimal point.
    const CScopedLocale cNumbers(cLocale);
    if (parts.dataLog != nullptr) {
        // Logged before lookup, so unknown identities and wrong-length messages are recorded too.
        parts.dataLog->WriteGpsBinaryLog(message);
    }

    // The call object and its texts last one message; memory carries over to the next.
    oncore::COncoreCall call(host, parts, memory, message);
    // Starts with the printable part of "@@" and the identity, plus a space; normally five
    // characters.
    call.reply = oncore::PrintableLine(message.substr(0, 4));
    call.reply += ' ';
    const std::size_t startLength = call.reply.size();

    if (const oncore::OncoreHandlerEntry* entry =
            oncore::FindOncoreHandler(message[2], message[3])) {
        // Example: "@@Ws" passes at 15 or 16 decoded bytes and is silently ignored at 17.
        if (message.size() >= entry->minLength && message.size() <= entry->maxLength) {
            entry->handler(call);
        } else if (!entry->wrongLengthReply.empty()) {
            // Replaces the prefix, so the reply no longer has startLength and gets no "...".
            call.reply.assign(entry->wrongLengthReply);
        }
    }

    // Unchanged means nothing was appended: an unknown identity, a handler that added nothing, or
    // a wrong length with no set reply.
    if (call.reply.size() == startLength) {
        call.reply += "...";
    }
    // The note is added once per decoder lifetime, on the first reply after any handler flagged a
    // correction.
    if (memory.rollOverCorrected && !memory.rollOverNoted) {
        memory.rollOverNoted = true;
        call.reply += kRollOverNote;
    }
    // The line feed comes last, after the note.
    call.reply += '\n';
    if (!call.logLine.empty() && parts.dataLog != nullptr) {
        parts.dataLog->WriteGpsLogLine(call.logLine);
    }
    if (!call.configText.empty()) {
        host.LogConfigLine(call.configText);
    }
    // Moves the text out of the call, which ends here.
    return std::move(call.reply);
}

}  // namespace horalux
