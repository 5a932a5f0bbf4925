// Feeds arbitrary bytes into every framer, whole and cut into pieces, and
// checks what comes out:
// - pieces of any size give exactly the messages of the whole stream;
// - no message is longer than 799 bytes;
// - ASCII lines and NMEA lines hold printable characters only;
// - Motorola messages start "@@" and have the length their identity fixes
//   (without checksum and CR LF; "@@Eq" keeps its last byte);
// - upload-mode Motorola messages end with LF or are one byte below 0x1C;
// - CMC frames pass their checksum, identity complement and length;
// - UBX frames pass their checksum and length.
// The selector CGpsFramer is also run with the interface mode and the upload
// flag changing between pieces.
#include <algorithm>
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
    std::string frame(message);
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

void FuzzOneFramer(const FramerUnderTest& which, std::span<const std::uint8_t> stream,
                   std::uint64_t seed) {
    CCollector whole;
    Make(which)->Feed(stream, whole);
    for (const std::string& message : whole.messages) {
        CheckMessage(which.kind, which.upload, message);
    }

    CCollector pieces;
    const auto framer = Make(which);
    CSplitMix random(seed);
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min(NextPieceSize(random), stream.size() - at);
        framer->Feed(stream.subspan(at, n), pieces);
        at += n;
    }
    FuzzCheck(pieces.messages == whole.messages, "pieces frame like the whole stream");
}

InterfaceMode ModeFromNumber(std::size_t number) {
    return InterfaceModeFromNumber(static_cast<std::int32_t>(number));
}

void FuzzSelector(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    CGpsFramer framer;
    CSplitMix random(seed);
    std::size_t at = 0;
    while (at < stream.size()) {
        const InterfaceMode mode = ModeFromNumber(random.Below(kInterfaceModeCount));
        const bool upload = random.Below(4) == 0;
        const std::size_t n = std::min(NextPieceSize(random), stream.size() - at);
        CCollector sink;
        framer.Feed(mode, stream.subspan(at, n), sink, upload);
        for (const std::string& message : sink.messages) {
            CheckMessage(FramerKindFor(mode), upload, message);
        }
        if (random.Below(64) == 0) {
            framer.Reset();
        }
        at += n;
    }
}

}  // namespace
}  // namespace horalux

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::span<const std::uint8_t> stream(data, size);
    const std::uint64_t seed = Fnv1a(stream);
    const FramerUnderTest all[] = {{GpsFramerKind::AsciiLine, false},
                                   {GpsFramerKind::Motorola, false},
                                   {GpsFramerKind::Motorola, true},
                                   {GpsFramerKind::Cmc, false},
                                   {GpsFramerKind::Ubx, false}};
    for (const FramerUnderTest& which : all) {
        FuzzOneFramer(which, stream, seed);
    }
    FuzzSelector(stream, seed ^ 0x5555555555555555ULL);
    return 0;
}
