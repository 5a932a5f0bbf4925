// The serial boot loader of a simulated Motorola-protocol receiver's
// processor, entered with "@@Wc". It announces itself with the line
// "Waiting for program...", then takes Intel HEX records, one a line (CR LF
// or LF ended; empty lines and lines not starting with ":" are passed
// over): a good record is answered with ACK (0x06) and its data kept, a
// record with bad digits, a wrong length or a wrong checksum with NAK
// (0x15). The end record ":00000001FF" is taken without an answer and
// ends the load; the loader then keeps what it holds.
//
// Single-threaded, as the receiver that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace horalux::sim {

inline constexpr std::string_view kSimLoaderAnnouncement = "Waiting for program...\r\n";
inline constexpr char kSimLoaderAck = '\x06';
inline constexpr char kSimLoaderNak = '\x15';

class CSimBootLoader {
  public:
    // The announcement, to be sent when the loader starts.
    [[nodiscard]] static std::string Start() { return std::string(kSimLoaderAnnouncement); }
    // Takes received bytes; returns the loader's answers to them.
    [[nodiscard]] std::string Receive(std::string_view bytes);

    // Every data byte received in a good record, by absolute address.
    [[nodiscard]] const std::map<std::uint32_t, std::uint8_t>& Image() const { return image; }
    [[nodiscard]] bool EndSeen() const { return endSeen; }
    [[nodiscard]] std::int32_t Acks() const { return acks; }
    [[nodiscard]] std::int32_t Naks() const { return naks; }

  private:
    // The answer to one line; empty for none.
    [[nodiscard]] std::string TakeLine(std::string_view line);

    std::string input;
    std::map<std::uint32_t, std::uint8_t> image;
    std::uint32_t base = 0;  // from the last segment (type 2) or linear (type 4) record
    bool endSeen = false;
    std::int32_t acks = 0;
    std::int32_t naks = 0;
};

}  // namespace horalux::sim
