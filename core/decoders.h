// What the receiver hub asks of the protocol decoders. Each decoder is a
// class of its own protocol folder; the hub sees only these interfaces, so
// that it can route messages before every decoder exists and so that tests
// can put fakes in their place.
//
// Every call runs on the engine thread. A message is one whole frame as the
// framer of the current interface mode delivered it (one byte per char;
// Motorola without checksum and CR LF, NMEA without "*hh" and CR LF, UBX and
// CMC with their checksums). The hub never calls a decoder while another
// decoder call is running; a decoder may send commands through the hub
// (CReceiverHub::SendCommand) but must not wait for answers there.
#pragma once

#include <string>
#include <string_view>

namespace horalux {

// Motorola Oncore "@@" binary messages.
class IMotorolaDecoder {
  public:
    virtual ~IMotorolaDecoder() = default;
    // Decodes one message into the receiver state. Returns the text for the
    // raw data window (shown after "-> "); empty when there is nothing to
    // show.
    virtual std::string DecodeOncoreMessage(std::string_view message) = 0;
};

// NMEA 0183 sentences ("$" and body).
class INmeaDecoder {
  public:
    virtual ~INmeaDecoder() = default;
    // Decodes one sentence; true when it was recognised and accepted.
    [[nodiscard]] virtual bool DecodeNmeaSentence(std::string_view sentence) = 0;
};

// u-blox UBX binary messages.
class IUbxDecoder {
  public:
    virtual ~IUbxDecoder() = default;
    // Decodes one message. Returns the text for the raw data window; empty
    // when the message was not recognised.
    virtual std::string DecodeUbxMessage(std::string_view message) = 0;
};

// CMC Allstar/Superstar binary messages.
class ICmcDecoder {
  public:
    virtual ~ICmcDecoder() = default;
    // Decodes one message. Returns the text for the raw data window; empty
    // when there is nothing to show.
    virtual std::string DecodeCmcMessage(std::string_view message) = 0;
};

// Reply lines of a Motorola receiver in its LORAN format.
class ILoranAcceptor {
  public:
    virtual ~ILoranAcceptor() = default;
    // True when the line is a well-formed LORAN reply.
    [[nodiscard]] virtual bool AcceptLoranReply(std::string_view text) = 0;
};

// The decoders the hub routes to. A null one is a family the program has no
// decoder for: the hub echoes every message of that family as not accepted
// ("?  ").
// The objects must outlive the hub (or be replaced before they go).
struct ReceiverDecoders {
    IMotorolaDecoder* motorola = nullptr;
    INmeaDecoder* nmea = nullptr;
    IUbxDecoder* ubx = nullptr;
    ICmcDecoder* cmc = nullptr;
    ILoranAcceptor* loran = nullptr;
};

}  // namespace horalux
