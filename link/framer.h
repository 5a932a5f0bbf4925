// Cutting the receiver's byte stream into whole messages. One framer per
// protocol family; each is incremental, byte at a time, so a message split
// over any number of reads frames exactly as if it came in one piece.
// Framers run on the GPS receive thread only.
#pragma once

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

class IFramer {
  public:
    virtual ~IFramer() = default;
    virtual void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) = 0;
    // Forgets the partial message and returns to hunting for a start.
    virtual void Reset() = 0;
};

}  // namespace horalux
