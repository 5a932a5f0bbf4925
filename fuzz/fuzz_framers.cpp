// Feeds arbitrary bytes into the framers and checks what comes out:
// - pieces give exactly the messages of the whole stream;
// - no message is longer than 799 bytes;
// - ASCII lines and NMEA lines hold printable characters only;
// - Motorola messages start "@@" and have the length their identity fixes
//   (without checksum and CR LF; "@@Eq" keeps its last byte);
// - upload-mode Motorola messages end with LF or are one byte below 0x1C;
// - CMC frames pass their checksum, identity complement and length;
// - UBX frames pass their checksum and length;
// - every framer counts each byte once: bytes in = bytes framed + bytes
//   dropped + bytes held, and pieces count like the whole stream.
//
// One fuzz input runs one framer (or the selector CGpsFramer with the
// interface mode and the upload flag changing between pieces), cut at up to
// three points the input chooses: its last byte picks the framer and the
// number of cuts, the two bytes before it each cut. That keeps an input
// cheap. The thorough form, run by the standalone driver over every seed and
// capture in the test run, frames each input with every framer whole, one
// byte at a time (a cut at every boundary) and in random pieces, and the
// selector with changing modes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"
#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/cmc/cmc_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

constexpr std::size_t kMaxMessageBytes = 799;

class CCollector final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
};

// splitmix64: the piece sizes and modes come from the input itself, so a
// crash reproduces from the saved input alone.
class CSplitMix {
  public:
    explicit CSplitMix(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

  private:
    std::uint64_t state;
};

std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001B3ULL;
    }
    return hash;
}

// Piece sizes from 1 to 2048 (a serial read's largest), mostly small.
std::size_t NextPieceSize(CSplitMix& random) {
    switch (random.Below(4)) {
        case 0:
            return 1;
        case 1:
            return 1 + random.Below(8);
        case 2:
            return 1 + random.Below(64);
        default:
            return 1 + random.Below(2048);
    }
}

bool AllPrintable(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b > 0x7E) {
            return false;
        }
    }
    return true;
}

std::uint8_t ByteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

void CheckMotorola(std::string_view message) {
    FuzzCheck(message.size() >= 4 && message.starts_with("@@"), "Motorola message starts @@");
    static std::string frame;  // kept between calls: no allocation per message
    frame.assign(message);
    if (!message.starts_with("@@Eq")) {
        frame.push_back(static_cast<char>(MotorolaChecksum(message.substr(2))));
    }
    frame.append("\r\n");
    FuzzCheck(MotorolaMessageLength(frame) == static_cast<int>(frame.size()),
              "Motorola message has the length of its identity");
    FuzzCheck(MotorolaFrameCheck(frame), "Motorola message restores to a valid frame");
}

void CheckUpload(std::string_view message) {
    FuzzCheck(!message.empty(), "upload message not empty");
    const bool singleByte = message.size() == 1 && ByteAt(message, 0) < 0x1C;
    FuzzCheck(singleByte || message.back() == '\n', "upload message ends with LF or is one byte");
}

void CheckCmc(std::string_view message) {
    FuzzCheck(message.size() >= 6 && ByteAt(message, 0) == 0x01, "CMC message starts with SOH");
    FuzzCheck(ByteAt(message, 2) == static_cast<std::uint8_t>(~ByteAt(message, 1)),
              "CMC identity complement");
    FuzzCheck(message.size() == static_cast<std::size_t>(ByteAt(message, 3)) + 6,
              "CMC message length");
    FuzzCheck(CmcFrameCheck(message), "CMC checksum");
}

void CheckUbxOrNmea(std::string_view message) {
    if (message.empty() || message.front() == '$') {
        FuzzCheck(AllPrintable(message), "NMEA line printable");
        return;
    }
    FuzzCheck(message.size() >= 8 && ByteAt(message, 0) == 0xB5 && ByteAt(message, 1) == 0x62,
              "UBX message starts with the sync bytes");
    const std::size_t payload =
        ByteAt(message, 4) + static_cast<std::size_t>(ByteAt(message, 5)) * 256U;
    FuzzCheck(message.size() == payload + 8, "UBX message length");
    FuzzCheck(UbxFrameCheck(message), "UBX checksum");
}

void CheckMessage(GpsFramerKind kind, bool upload, std::string_view message) {
    FuzzCheck(message.size() <= kMaxMessageBytes, "no message longer than 799 bytes");
    switch (kind) {
        case GpsFramerKind::AsciiLine:
            FuzzCheck(AllPrintable(message), "ASCII line printable");
            break;
        case GpsFramerKind::Motorola:
            if (upload) {
                CheckUpload(message);
            } else {
                CheckMotorola(message);
            }
            break;
        case GpsFramerKind::Cmc:
            CheckCmc(message);
            break;
        case GpsFramerKind::Ubx:
            CheckUbxOrNmea(message);
            break;
    }
}

struct FramerUnderTest {
    GpsFramerKind kind;
    bool upload;
};

constexpr FramerUnderTest kFramers[] = {{GpsFramerKind::AsciiLine, false},
                                        {GpsFramerKind::Motorola, false},
                                        {GpsFramerKind::Motorola, true},
                                        {GpsFramerKind::Cmc, false},
                                        {GpsFramerKind::Ubx, false}};

std::unique_ptr<IFramer> Make(const FramerUnderTest& which) {
    switch (which.kind) {
        case GpsFramerKind::AsciiLine:
            return std::make_unique<CAsciiLineFramer>();
        case GpsFramerKind::Motorola: {
            auto framer = std::make_unique<CMotorolaFramer>();
            framer->SetUploadMode(which.upload);
            return framer;
        }
        case GpsFramerKind::Cmc:
            return std::make_unique<CCmcFramer>();
        case GpsFramerKind::Ubx:
            break;
    }
    return std::make_unique<CUbxFramer>();
}

// Compares the messages of a cut stream with those of the whole one as they
// arrive, without keeping them.
class CComparingSink final : public IMessageSink {
  public:
    explicit CComparingSink(const std::vector<std::string>& wholeMessages)
        : expected(wholeMessages) {}
    void OnFramedMessage(std::string message) override {
        same = same && next < expected.size() && expected[next] == message;
        ++next;
    }
    [[nodiscard]] bool SameAsWhole() const { return same && next == expected.size(); }

  private:
    const std::vector<std::string>& expected;
    std::size_t next = 0;
    bool same = true;
};

void CheckCountsBalance(const IFramer& framer) {
    const FramerCounts& counts = framer.Counts();
    FuzzCheck(counts.bytesIn == counts.bytesFramed + counts.DroppedBytes() + framer.HeldBytes(),
              "bytes in = bytes framed + bytes dropped + bytes held");
}

bool SameCounts(const FramerCounts& a, const FramerCounts& b) {
    return a.bytesIn == b.bytesIn && a.bytesFramed == b.bytesFramed &&
           a.droppedBytes == b.droppedBytes && a.badChecksumMessages == b.badChecksumMessages;
}

// The counts of the whole stream, kept for the pieces to compare with.
FramerCounts wholeCounts;

std::vector<std::string> FrameWholeAndCheck(const FramerUnderTest& which,
                                            std::span<const std::uint8_t> stream) {
    CCollector whole;
    const auto framer = Make(which);
    framer->Feed(stream, whole);
    for (const std::string& message : whole.messages) {
        CheckMessage(which.kind, which.upload, message);
    }
    FuzzCheck(framer->Counts().bytesIn == stream.size(), "every byte fed is counted");
    CheckCountsBalance(*framer);
    wholeCounts = framer->Counts();
    framer->Reset();
    CheckCountsBalance(*framer);
    FuzzCheck(framer->HeldBytes() == 0, "nothing held after Reset");
    return std::move(whole.messages);
}

// Frames stream in pieces ending at the ascending offsets of cuts (the last
// piece runs to the end) and checks that they give the whole stream's
// messages.
void CheckCutsFrameLikeTheWhole(const FramerUnderTest& which, std::span<const std::uint8_t> stream,
                                const std::vector<std::string>& wholeMessages,
                                std::span<const std::size_t> cuts) {
    CComparingSink pieces(wholeMessages);
    const auto framer = Make(which);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        framer->Feed(stream.subspan(at, cut - at), pieces);
        at = cut;
    }
    framer->Feed(stream.subspan(at), pieces);
    FuzzCheck(pieces.SameAsWhole(), "pieces frame like the whole stream");
    FuzzCheck(SameCounts(framer->Counts(), wholeCounts), "pieces count like the whole stream");
}

void CheckRandomPiecesFrameLikeTheWhole(const FramerUnderTest& which,
                                        std::span<const std::uint8_t> stream,
                                        const std::vector<std::string>& wholeMessages,
                                        std::uint64_t seed) {
    CSplitMix random(seed);
    std::vector<std::size_t> cuts;
    for (std::size_t at = NextPieceSize(random); at < stream.size(); at += NextPieceSize(random)) {
        cuts.push_back(at);
    }
    CheckCutsFrameLikeTheWhole(which, stream, wholeMessages, cuts);
}

void CheckEveryBoundary(const FramerUnderTest& which, std::span<const std::uint8_t> stream,
                        const std::vector<std::string>& wholeMessages) {
    CComparingSink pieces(wholeMessages);
    const auto framer = Make(which);
    for (std::size_t at = 0; at < stream.size(); ++at) {
        framer->Feed(stream.subspan(at, 1), pieces);
    }
    FuzzCheck(pieces.SameAsWhole(), "one byte at a time frames like the whole stream");
    FuzzCheck(SameCounts(framer->Counts(), wholeCounts),
              "one byte at a time counts like the whole stream");
}

InterfaceMode ModeFromNumber(std::size_t number) {
    return InterfaceModeFromNumber(static_cast<std::int32_t>(number));
}

// The selector fed pieces ending at cuts, each with a mode and upload flag
// of its own; every message must satisfy the framer of the mode it came in,
// or, with the upload flag, the Motorola framer's upload rule in any mode.
void CheckSelector(std::span<const std::uint8_t> stream, std::span<const std::size_t> cuts,
                   std::uint64_t seed) {
    CGpsFramer framer;
    CSplitMix random(seed);
    std::size_t at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : stream.size();
        const InterfaceMode mode = ModeFromNumber(random.Below(kInterfaceModeCount));
        const bool upload = random.Below(4) == 0;
        CCollector sink;
        framer.Feed(mode, stream.subspan(at, end - at), sink, upload);
        for (const std::string& message : sink.messages) {
            CheckMessage(upload ? GpsFramerKind::Motorola : FramerKindFor(mode), upload, message);
        }
        for (const GpsFramerKind kind : {GpsFramerKind::AsciiLine, GpsFramerKind::Motorola,
                                         GpsFramerKind::Cmc, GpsFramerKind::Ubx}) {
            const FramerCounts& counts = framer.Counts(kind);
            FuzzCheck(counts.bytesIn ==
                          counts.bytesFramed + counts.DroppedBytes() + framer.HeldBytes(kind),
                      "selector: bytes in = bytes framed + bytes dropped + bytes held");
        }
        if (random.Below(64) == 0) {
            framer.Reset();
        }
        at = end;
    }
}

void CheckSelectorInRandomPieces(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    CSplitMix random(seed);
    std::vector<std::size_t> cuts;
    for (std::size_t at = NextPieceSize(random); at < stream.size(); at += NextPieceSize(random)) {
        cuts.push_back(at);
    }
    CheckSelector(stream, cuts, seed ^ 0xA5A5A5A5A5A5A5A5ULL);
}

}  // namespace
}  // namespace horalux

// The input's last byte chooses the framer (or the selector) and how many
// cuts (0..3); each cut is read from the two bytes before it, as an offset
// into the rest of the input, the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[size - 1];
    const std::size_t choice = control % (std::size(kFramers) + 1);
    std::size_t cutCount = (control / (std::size(kFramers) + 1)) % 4;
    std::size_t streamSize = size - 1;
    cutCount = std::min(cutCount, streamSize / 2);
    streamSize -= 2 * cutCount;
    std::array<std::size_t, 3> cutStore{};
    for (std::size_t i = 0; i < cutCount; ++i) {
        const std::size_t raw = data[streamSize + 2 * i] +
                                static_cast<std::size_t>(data[streamSize + 2 * i + 1]) * 256U;
        cutStore[i] = raw % (streamSize + 1);
    }
    const std::span<std::size_t> cuts(cutStore.data(), cutCount);
    std::sort(cuts.begin(), cuts.end());
    const std::span<const std::uint8_t> stream(data, streamSize);
    if (choice == std::size(kFramers)) {
        CheckSelector(stream, cuts, Fnv1a(stream));
        return 0;
    }
    const FramerUnderTest& which = kFramers[choice];
    const std::vector<std::string> whole = FrameWholeAndCheck(which, stream);
    CheckCutsFrameLikeTheWhole(which, stream, whole, cuts);
    return 0;
}

// The whole input as the stream, through every framer whole, at every byte
// boundary and in random pieces, and through the selector in random pieces.
extern "C" int HoraluxFuzzThorough(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::span<const std::uint8_t> stream(data, size);
    const std::uint64_t seed = Fnv1a(stream);
    for (const FramerUnderTest& which : kFramers) {
        const std::vector<std::string> whole = FrameWholeAndCheck(which, stream);
        CheckEveryBoundary(which, stream, whole);
        for (std::uint64_t round = 0; round < 3; ++round) {
            CheckRandomPiecesFrameLikeTheWhole(which, stream, whole, seed + round);
        }
    }
    for (std::uint64_t round = 0; round < 2; ++round) {
        CheckSelectorInRandomPieces(stream, seed ^ (0x5555555555555555ULL + round));
    }
    return 0;
}
