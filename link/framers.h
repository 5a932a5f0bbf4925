// The four framers that cut the GPS receiver's byte stream into whole
// messages, the selector that runs the one the interface mode calls for, and
// the sink that queues finished messages for the engine.
//
// Every framer reads its bytes in order and keeps its partial message
// between calls, so a stream framed in chunks of any size gives the same
// messages as the stream in one piece. No message handed on is longer than
// 799 bytes. Every framer counts what it does with each byte (FramerCounts):
// framed, or dropped for a reason.
// Framers and CGpsFramer run on the GPS receive thread only (or on one thread
// of a tool or test); they are not thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/receiver_state.h"
#include "link/framer.h"
#include "link/hand_over.h"

namespace horalux {

// Lines of printable ASCII ended by CR (interface modes 0, 1, 4, 5, 6, 11).
// Bytes 0x20..0x7E are collected; every other byte, LF included, is ignored.
// A line that grows to 800 characters is emptied and collection goes on with
// the next byte. At CR the line is handed on, empty or not; a line starting
// "$" must pass NmeaLineCheck first (which also removes "*hh"), else it is
// handed on as an empty text.
//
// Counts: a line handed on is framed with its CR, and with the LF right
// after it; a line that fails its check is dropped as BadChecksum, an empty
// line's CR and every other byte outside 0x20..0x7E as Garbage.
class CAsciiLineFramer final : public IFramer {
  public:
    void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) override;
    void Reset() override;
    [[nodiscard]] const FramerCounts& Counts() const override { return counts; }
    [[nodiscard]] std::size_t HeldBytes() const override { return line.size(); }
    // No partial line is held: the next byte starts a new line.
    [[nodiscard]] bool AtMessageBoundary() const { return line.empty(); }

  private:
    void EndLine(IMessageSink& sink);

    std::string line;
    FramerCounts counts;
    // The last byte was the CR of a line; an LF now belongs to that line:
    // framed, or dropped for the line's reason (lineEndDrop).
    bool afterCr = false;
    std::optional<FramerDrop> lineEndDrop;
};

// Motorola Oncore "@@" binary messages (interface modes 2, 3).
//
// Normal operation: bytes are collected up to an LF; then everything before
// the first "@@" is dropped and the length is compared with
// MotorolaMessageLength: equal and MotorolaFrameCheck passes - the message is
// handed on without CR LF and (except "@@Eq") without its checksum byte;
// larger - the LF was a payload byte, collection goes on; smaller - dropped;
// unknown identity - collection restarts at the next "@@". Garbage without
// "@@" is dropped at each LF; more than 799 bytes held are dropped.
//
// Upload mode (while a firmware upload runs; set by SetUploadMode): no check
// at all. A message ends at LF (kept), or at once when its first byte is
// below 0x1C (the loader's single-byte replies); it is handed on as received.
// Switching modes keeps the partial message.
//
// Counts: a frame handed on is framed whole (CR LF and checksum included).
// A frame that fails its check stays held (as above) but counts at once in
// badChecksumMessages, and its bytes as BadChecksum when they go. Bytes
// before "@@" and frames of an unknown identity are Garbage; a frame longer
// than its identity's length at its LF is BadLength.
class CMotorolaFramer final : public IFramer {
  public:
    void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) override;
    void Reset() override;
    [[nodiscard]] const FramerCounts& Counts() const override { return counts; }
    [[nodiscard]] std::size_t HeldBytes() const override { return held.size(); }

    void SetUploadMode(bool on) { uploadMode = on; }
    [[nodiscard]] bool UploadMode() const { return uploadMode; }
    // No partial message is held: the next byte starts a new message.
    [[nodiscard]] bool AtMessageBoundary() const { return held.empty(); }

  private:
    // Takes the bytes of `chunk` from `at` up to and including the next LF
    // (fewer when the held bytes reach their limit first); returns the
    // position after them.
    std::size_t FeedNormal(std::span<const std::uint8_t> chunk, std::size_t at, IMessageSink& sink);
    void FeedUpload(std::uint8_t byte, IMessageSink& sink);
    // Runs when the partial message has just received an LF.
    void OnLineFeed(IMessageSink& sink);
    // Drops the first `count` held bytes (all of them: DropHeld); the bytes
    // of a frame that failed its check count as BadChecksum, the rest as
    // `reason`.
    void DropFront(std::size_t count, FramerDrop reason);
    void DropHeld(FramerDrop reason) { DropFront(held.size(), reason); }

    std::string held;
    bool uploadMode = false;
    FramerCounts counts;
    // The first this many held bytes are a frame that failed its check.
    std::size_t failedCheckBytes = 0;
};

// CMC Allstar/Superstar binary frames (interface modes 7, 8): SOH 0x01,
// identity, its bitwise complement, payload length, payload, 16-bit sum low
// byte first. A wrong complement drops the frame at its third byte; a frame
// is handed on (checksum bytes included) only when CmcFrameCheck passes.
//
// Counts: bytes before SOH and a frame with a wrong complement are Garbage.
class CCmcFramer final : public IFramer {
  public:
    void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) override;
    // Empties the partial message and returns to hunting for SOH.
    void Reset() override;
    [[nodiscard]] const FramerCounts& Counts() const override { return counts; }
    [[nodiscard]] std::size_t HeldBytes() const override { return message.size(); }
    // Hunting for SOH: no frame is under way.
    [[nodiscard]] bool AtMessageBoundary() const { return state == State::Hunting; }

  private:
    enum class State : std::uint8_t {
        Hunting,
        Identity,
        Complement,
        Length,
        Payload,
        ChecksumLow,
        ChecksumHigh,
    };
    void Step(std::uint8_t byte, IMessageSink& sink);
    // Drops the partial message for `reason` and returns to hunting.
    void Forget(FramerDrop reason);

    State state = State::Hunting;
    std::string message;
    std::uint8_t identity = 0;
    std::size_t payloadBytes = 0;
    FramerCounts counts;
};

// u-blox UBX frames and NMEA lines (interface modes 9, 10). A UBX frame
// (0xB5 0x62, class, identity, 16-bit little-endian length, payload, CK_A,
// CK_B) is handed on whole when UbxFrameCheck passes. A line starting "$"
// collects printable characters up to CR or LF (not stored) and is handed on
// after NmeaLineCheck, as an empty text when it fails. Any other byte (not
// 0x20..0x7E, CR or LF) cannot be part of a sentence: the "$" was binary
// data (an RTCM3 message, a UBX payload), so the line is dropped without a
// word and that byte is hunted again, as the start of a UBX frame. A UBX
// frame that reaches 800 bytes, or a line that reaches 800 characters, is
// emptied and the framer returns to hunting. A sync byte 0xB5 that a second
// 0xB5 follows is dropped; the second may start the frame.
//
// Counts: a line ended at CR is framed (or dropped) with the LF right after
// it. Bytes that start nothing, a "$" line cut by a binary byte and a sync
// byte without its second are Garbage.
class CUbxFramer final : public IFramer {
  public:
    void Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) override;
    // Empties the partial message and returns to hunting.
    void Reset() override;
    [[nodiscard]] const FramerCounts& Counts() const override { return counts; }
    [[nodiscard]] std::size_t HeldBytes() const override { return message.size(); }
    // Hunting: neither a UBX frame nor an NMEA line is under way.
    [[nodiscard]] bool AtMessageBoundary() const { return state == State::Hunting; }

  private:
    enum class State : std::uint8_t {
        Hunting,
        Sync2,
        Header,  // class, identity and the two length bytes
        Body,    // payload, CK_A and CK_B
        NmeaLine,
    };
    // Each takes the bytes of `chunk` from `at` on that its state can take
    // in one go and returns the position of the first byte not taken.
    std::size_t Hunt(std::span<const std::uint8_t> chunk, std::size_t at);
    std::size_t TakeHeader(std::span<const std::uint8_t> chunk, std::size_t at);
    std::size_t TakeBody(std::span<const std::uint8_t> chunk, std::size_t at, IMessageSink& sink);
    std::size_t TakeNmea(std::span<const std::uint8_t> chunk, std::size_t at, IMessageSink& sink);
    // Drops the partial message for `reason` and returns to hunting.
    void Forget(FramerDrop reason);

    State state = State::Hunting;
    std::string message;
    // Total size of the frame under way (header, payload, checksum) once
    // its length bytes have come; 0 before.
    std::size_t frameBytes = 0;
    FramerCounts counts;
    // As CAsciiLineFramer: the last byte was the CR ending a line.
    bool afterCr = false;
    std::optional<FramerDrop> lineEndDrop;
};

enum class GpsFramerKind : std::uint8_t { AsciiLine, Motorola, Cmc, Ubx };

// The framer that serves an interface mode: 2, 3 Motorola; 7, 8 CMC; 9, 10
// UBX (with NMEA lines); every other mode ASCII lines.
[[nodiscard]] GpsFramerKind FramerKindFor(InterfaceMode mode);

// The four framers of the GPS receive side and the choice among them.
class CGpsFramer {
  public:
    // Frames chunk with the framer of mode. When mode differs from the mode
    // of the previous call, every framer is first reset (partial messages
    // dropped, state machines back to hunting). uploadInProgress frames with
    // the Motorola framer in its upload behaviour in every mode: the boot
    // loader answers in its own form whatever the mode was.
    void Feed(InterfaceMode mode, std::span<const std::uint8_t> chunk, IMessageSink& sink,
              bool uploadInProgress = false);
    // The receive thread's call: reads the hand-over's current interfaceMode
    // and uploadInProgress, then frames as above.
    void Feed(const GpsHandOver& handOver, std::span<const std::uint8_t> chunk, IMessageSink& sink);
    // For a reopened port: resets every framer.
    void Reset();
    // The framer of the mode of the last Feed holds no partial message, so
    // the next byte starts a new one (true before the first Feed). A capture
    // reader uses it to tell a comment line from bytes inside a frame.
    [[nodiscard]] bool AtMessageBoundary() const;
    // What the framer of `kind` did with its bytes, and what it holds.
    [[nodiscard]] const FramerCounts& Counts(GpsFramerKind kind) const;
    [[nodiscard]] std::size_t HeldBytes(GpsFramerKind kind) const;

  private:
    IFramer& FramerFor(GpsFramerKind kind);
    [[nodiscard]] const IFramer& FramerFor(GpsFramerKind kind) const;

    CAsciiLineFramer ascii;
    CMotorolaFramer motorola;
    CCmcFramer cmc;
    CUbxFramer ubx;
    std::optional<InterfaceMode> lastMode;
    bool lastUpload = false;
};

// Queues finished GPS messages for the engine: a message is added to
// gpsRxList only while fewer than GpsHandOver::kGpsRxLimit (10) wait, else
// dropped. After an add, gpsPostSem is taken with a zero wait and notify is
// called only when the token was taken, so at most one notification is
// outstanding until the engine, having emptied the list, releases
// gpsPostSem. Runs on the receive thread; notify must be safe to call there
// (it posts to the engine's event loop). handOver must outlive this object.
class CGpsRxQueue final : public IMessageSink {
  public:
    CGpsRxQueue(GpsHandOver& handOver, std::function<void()> notify);
    void OnFramedMessage(std::string message) override;

    // Messages dropped because the list was full, since construction. Any
    // thread.
    [[nodiscard]] std::uint64_t DroppedCount() const {
        return dropped.load(std::memory_order_relaxed);
    }

  private:
    GpsHandOver& handOver;
    std::function<void()> notify;
    std::atomic<std::uint64_t> dropped{0};
};

}  // namespace horalux
