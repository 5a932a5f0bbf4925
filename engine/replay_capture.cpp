// The capture reader of a replay: the header date, the comment lines left
// out at message boundaries and the choice of interface mode from the first
// framed messages.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/replay.h"

namespace horalux {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// Header lines longer than this are cut (only their start is looked at).
constexpr std::size_t kCommentKeepBytes = 256;

// Without leading and trailing blanks, tabs and line ends.
std::string_view TrimCommentText(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool ParseDigits(std::string_view text, int& value) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

// ------------------------------------------------------------ capture format

std::optional<std::int64_t> ParseCaptureDate(std::string_view text) {
    text = TrimCommentText(text);
    // "YYYY-MM-DD", then the end or a blank.
    constexpr std::size_t kDateLength = 10;
    if (text.size() < kDateLength || text[4] != '-' || text[7] != '-' ||
        (text.size() > kDateLength && text[kDateLength] != ' ' && text[kDateLength] != '\t' &&
         text[kDateLength] != 'T')) {
        return std::nullopt;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    if (!ParseDigits(text.substr(0, 4), year) || !ParseDigits(text.substr(5, 2), month) ||
        !ParseDigits(text.substr(8, 2), day)) {
        return std::nullopt;
    }
    return CGpsTime::TimeFromFields(year, month, day, 0, 0, 0);
}

CCaptureFeeder::CCaptureFeeder(InterfaceMode feedMode)
    : mode(feedMode), lineEndsAtCrOnly(FramerKindFor(feedMode) == GpsFramerKind::AsciiLine) {}

void CCaptureFeeder::EndCommentLine() {
    ++commentLines;
    if (!inHeader) {
        return;
    }
    // "# Date: 2020-04-10 13:22:00 UTC": the '#' is not kept.
    const std::string_view text = TrimCommentText(commentText);
    constexpr std::string_view kDateKey = "Date:";
    if (!headerDate.has_value() && text.starts_with(kDateKey)) {
        headerDate = ParseCaptureDate(text.substr(kDateKey.size()));
    }
    commentText.clear();
}

void CCaptureFeeder::Feed(std::span<const std::uint8_t> bytes, IMessageSink& sink) {
    std::size_t at = 0;
    const std::size_t size = bytes.size();
    while (at < size) {
        const std::uint8_t* const from = bytes.data() + at;
        const auto* lineFeed = static_cast<const std::uint8_t*>(std::memchr(from, kLf, size - at));
        const std::size_t end =
            lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - bytes.data()) + 1 : size;

        if (inComment) {
            if (inHeader && commentText.size() < kCommentKeepBytes) {
                const std::size_t keep = std::min(end - at, kCommentKeepBytes - commentText.size());
                commentText.append(reinterpret_cast<const char*>(from), keep);
            }
            at = end;
            if (lineFeed != nullptr) {
                inComment = false;
                atLineStart = true;
                EndCommentLine();
            }
            continue;
        }
        if (atLineStart && *from == '#' && framer.AtMessageBoundary()) {
            inComment = true;
            commentText.clear();
            atLineStart = false;
            ++at;  // the '#'
            continue;
        }

        // Receiver bytes up to and including the next line feed.
        inHeader = false;
        const std::span<const std::uint8_t> piece = bytes.subspan(at, end - at);
        const std::uint8_t beforeLineFeed = piece.size() >= 2 ? piece[piece.size() - 2] : lastByte;
        if (lineFeed != nullptr && lineEndsAtCrOnly && beforeLineFeed != kCr) {
            // A capture saved with bare LF line ends: the line framer ends
            // lines at CR only, so the CR the receiver sent is put back.
            static constexpr std::array<std::uint8_t, 2> kCrLf = {kCr, kLf};
            framer.Feed(mode, piece.first(piece.size() - 1), sink);
            framer.Feed(mode, kCrLf, sink);
        } else {
            framer.Feed(mode, piece, sink);
        }
        bodyBytes += piece.size();
        lastByte = piece.back();
        atLineStart = lineFeed != nullptr;
        at = end;
    }
}

// ------------------------------------------------------------ mode detection

namespace {

class CCountingSink final : public IMessageSink {
  public:
    explicit CCountingSink(GpsFramerKind framerKind) : kind(framerKind) {}
    void OnFramedMessage(std::string message) override {
        if (message.empty()) {
            return;  // a line that failed its check
        }
        const bool line = message.front() == '$';
        switch (kind) {
            case GpsFramerKind::AsciiLine:
                count += line ? 1U : 0U;
                return;
            case GpsFramerKind::Ubx:
                count += line ? 1U : 0U;
                ubxFrames += line ? 0U : 1U;
                return;
            case GpsFramerKind::Motorola:
            case GpsFramerKind::Cmc:
                ++count;
                return;
        }
    }
    std::uint64_t count = 0;
    std::uint64_t ubxFrames = 0;

  private:
    GpsFramerKind kind;
};

}  // namespace

std::uint64_t CountValidMessages(InterfaceMode mode, std::span<const std::uint8_t> prefix) {
    CCaptureFeeder feeder(mode);
    CCountingSink sink(FramerKindFor(mode));
    feeder.Feed(prefix, sink);
    // The UBX framer passes NMEA lines too: they count only among UBX frames.
    if (FramerKindFor(mode) == GpsFramerKind::Ubx && sink.ubxFrames == 0) {
        return 0;
    }
    return sink.ubxFrames + sink.count;
}

InterfaceMode DetectInterfaceMode(std::span<const std::uint8_t> prefix) {
    prefix = prefix.first(std::min(prefix.size(), kDetectionBytes));
    InterfaceMode best = kDetectableModes.front();
    std::uint64_t bestCount = 0;
    for (const InterfaceMode mode : kDetectableModes) {
        const std::uint64_t count = CountValidMessages(mode, prefix);
        if (count > bestCount) {
            best = mode;
            bestCount = count;
        }
    }
    return best;
}

}  // namespace horalux
