// Cutting the receiver's byte stream into whole messages. One framer per
// protocol family; each is incremental, byte at a time, so a message split
// over any number of reads frames exactly as if it came in one piece.
// Framers run on the GPS receive thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/receiver_state.h"

namespace horalux {

// Receives each finished message (one byte per char). An NMEA line that
// fails its check arrives as an empty text, as the engine expects.
class IMessageSink {
  public:
    virtual ~IMessageSink() = default;
    virtual void OnFramedMessage(std::string message) = 0;
};

// Why a framer dropped bytes.
enum class FramerDrop : std::uint8_t {
    BadChecksum,  // a whole frame or line that failed its check
    BadLength,    // a frame whose bytes do not fit the length its identity fixes
    Overlong,     // a partial message that reached the size limit
    Garbage,      // bytes between messages that start none, or a start that was none
    Truncated,    // a partial message forgotten by Reset (a mode change, a reopened port)
};
inline constexpr std::size_t kFramerDropReasons = 5;

// What a framer did with the bytes it was fed, since it was made. Every byte
// is counted once: bytesIn = bytesFramed + DroppedBytes() + the bytes the
// framer holds of a partial message.
struct FramerCounts {
    std::uint64_t bytesIn = 0;
    // Bytes of the messages handed on, as they came (the line ends, the
    // "*hh" and the checksum bytes a framer strips included).
    std::uint64_t bytesFramed = 0;
    // Dropped bytes by reason (indexed by FramerDrop).
    std::array<std::uint64_t, kFramerDropReasons> droppedBytes{};
    // Frames and lines that failed their check (whose bytes are counted
    // under FramerDrop::BadChecksum).
    std::uint64_t badChecksumMessages = 0;

    [[nodiscard]] std::uint64_t Dropped(FramerDrop reason) const {
        return droppedBytes[static_cast<std::size_t>(reason)];
    }
    [[nodiscard]] std::uint64_t DroppedBytes() const {
        std::uint64_t total = 0;
        for (const std::uint64_t bytes : droppedBytes) {
            total += bytes;
        }
        return total;
    }
    void Drop(FramerDrop reason, std::uint64_t bytes) {
        droppedBytes[static_cast<std::size_t>(reason)] += bytes;
    }
};

class IFramer {
  public:
    virtual ~IFramer() = default;
    virtual void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) = 0;
    // Forgets the partial message (counted as FramerDrop::Truncated) and
    // returns to hunting for a start.
    virtual void Reset() = 0;
    [[nodiscard]] virtual const FramerCounts& Counts() const = 0;
    // Bytes of a partial message held for the next Feed.
    [[nodiscard]] virtual std::size_t HeldBytes() const = 0;
};

}  // namespace horalux
