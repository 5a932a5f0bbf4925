// Dispatch by message class and identity, the result text and the messages
// that are only shown (ACK, INF, RXM, UPD).
#include "protocols/ubx/ubx_decoder.h"

#include <cstddef>

namespace horalux {
namespace {

// Message class bytes as they appear in the frame header. ClassName and DecodeClass switch on
// these values, and a class byte not listed here is reported as an unknown class.
enum UbxClass : std::uint8_t {
    kNav = 0x01,
    kRxm = 0x02,
    kInf = 0x04,
    kAck = 0x05,
    kCfg = 0x06,
    kUpd = 0x09,
    kMon = 0x0A,
    kAid = 0x0B,
    kTim = 0x0D,
};

// Result texts this short are followed by every byte of the message in hex.
constexpr std::size_t kHexDumpBelow = 10;
// What a recognised message returns when the host wants no text.
constexpr std::string_view kNoText = "\n";

// An unlisted identity gives an empty view. DecodeClass then returns an empty result, so
// DecodeUbxMessage appends no hex and no newline and returns an empty string, even when the host
// wants no text.
std::string_view UpdName(std::uint8_t id) {
    switch (id) {
        case 1:
            return "UBX-UPD-DOWNL";
        case 2:
            return "UBX-UPD-UPLOAD";
        case 6:
            return "UBX-UPD-IDEN";
        case 7:
            return "UBX-UPD-SAFE";
        case 8:
            return "UBX-UPD-FLDET";
        case 9:
            return "UBX-UPD-QSIZE";
        case 11:
            return "UBX-UPD-ERASE";
        case 12:
            return "UBX-UPD-FLWRI";
        case 13:
            return "UBX-UPD-CRC";
        case 14:
            return "UBX-UPD-RBOOT";
        case 15:
            return "UBX-UPD-SETQ";
        case 20:
            return "UBX-UPD-SOS";
        default:
            return {};
    }
}

// An empty view marks a class with no decoder. DecodeUbxMessage checks this before the length, so
// an unknown class is never passed to DecodeClass.
std::string_view ClassName(std::uint8_t messageClass) {
    switch (messageClass) {
        case kNav:
            return "UBX-NAV";
        case kRxm:
            return "UBX-RXM";
        case kInf:
            return "UBX-INF";
        case kAck:
            return "UBX-ACK";
        case kCfg:
            return "UBX-CFG";
        case kUpd:
            return "UBX-UPD";
        case kMon:
            return "UBX-MON";
        case kAid:
            return "UBX-AID";
        case kTim:
            return "UBX-TIM";
        default:
            return {};
    }
}

// The largest size_t. As a maxSize it makes the test size > maxSize never true, so only the
// minimum limits the payload of those messages.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

}  // namespace

// The NMEA parts go to the base. binaryLog may be null, and WriteBinaryLog checks for that.
CUbxDecoder::CUbxDecoder(IUbxHost& decoderHost, const UbxHostParts& hostParts)
    : CNmeaOptionalParts(hostParts.nmea), host(decoderHost), binaryLog(hostParts.binaryLog) {}

std::string CUbxDecoder::DecodeUbxMessage(std::string_view message) {
    // SplitUbxFrame gives nothing for a message that is not a UBX frame. Nothing is then logged
    // and the empty result tells the caller so.
    const std::optional<UbxFrame> frame = SplitUbxFrame(message);
    if (!frame) {
        return {};
    }
    // Every UBX frame reaches the binary log, including unknown classes and frames with a wrong
    // length, before any decoding.
    WriteBinaryLog(message);

    Output out;
    // Both flags are set before any handler runs, so the handler can see them.
    out.detailsWanted = LogRecordDue() || host.RawWindowOpen();
    out.textWanted = host.MessageTextWanted();
    std::string result;
    const std::string_view className = ClassName(frame->messageClass);
    if (className.empty()) {
        result = out.textWanted ? text.Format("UBX-%X ?~Unknown Message Class-???",
                                              static_cast<unsigned>(frame->messageClass))
                                : std::string(kNoText);
    } else if (!frame->LengthMatches()) {
        // A frame whose length field disagrees with its size is damaged:
        // shown, never decoded.
        result = std::string(className) + "  " + out.details;
    } else {
        result = DecodeClass(*frame, out);
    }
    // The log record is written even when no text is built. A non-empty result collapses to "\n".
    if (!out.textWanted) {
        WriteLogRecord(out.details);
        return result.empty() ? std::string() : std::string(kNoText);
    }

    // Short results get every byte of the frame appended. "UBX-INF" (7 characters) gets the hex
    // dump; "UBX-ACK ACK" (11) does not. The double cast keeps bytes of 0x80 and above at two
    // digits: 0xB5 prints as "<B5>", not sign-extended.
    if (!result.empty() && result.size() < kHexDumpBelow) {
        for (const char byte : message) {
            result +=
                text.Format("<%02X>", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        }
    }
    // No newline for an empty result, so an unknown UPD identity returns "".
    if (!result.empty()) {
        result += '\n';
    }
    // The record holds whatever details the handler set, or "..." when it set none.
    WriteLogRecord(out.details);
    return result;
}

// Classes with a table go through DecodeTable. ACK, UPD, INF and RXM get their text here without a
// handler, so they never change the receiver state.
std::string CUbxDecoder::DecodeClass(const UbxFrame& frame, Output& out) {
    // Rows give the identity, the name suffix, the minimum and maximum payload size, and the
    // handler. Equal bounds demand an exact length; kAny accepts anything from the minimum up.
    static constexpr MessageType kNavTypes[] = {
        {0x01, "-POSECEF ", 20, 20, &CUbxDecoder::NavPosEcef},
        {0x02, "-POSLLH ", 28, 28, &CUbxDecoder::NavPosLlh},
        {0x03, "-STATUS ", 16, 16, &CUbxDecoder::NavStatus},
        {0x04, "-DOP ", 18, 18, &CUbxDecoder::NavDop},
        {0x06, "-SOL ", 52, 52, &CUbxDecoder::NavSol},
        // u-blox 7 sends 84 bytes, generation 8 and later 92.
        {0x07, "-PVT ", 84, kAny, &CUbxDecoder::NavPvt},
        {0x20, "-TIMEGPS ", 16, 16, &CUbxDecoder::NavTimeGps},
        {0x21, "-TIMEUTC ", 20, 20, &CUbxDecoder::NavTimeUtc},
        {0x22, "-CLOCK ", 20, 20, &CUbxDecoder::NavClock},
        {0x26, "-TIMELS ", 24, 24, &CUbxDecoder::NavTimeLs},
        // A receiver with no channel sends the 8-byte header alone.
        {0x30, "-SVINFO ", 8, kAny, &CUbxDecoder::NavSvInfo},
        {0x35, "-SAT ", 8, kAny, &CUbxDecoder::NavSat},
    };
    static constexpr MessageType kCfgTypes[] = {
        {0x00, "-PRT ", 20, 20, &CUbxDecoder::CfgPrt},
        {0x07, "-TP ", 20, 20, &CUbxDecoder::CfgTp},
        {0x1D, "-TMODE ", 28, 28, &CUbxDecoder::CfgTmode},
        {0x24, "-NAV5 ", 36, 36, &CUbxDecoder::CfgNav5},
        {0x31, "-TP5 ", 32, 32, &CUbxDecoder::CfgTp5},
        {0x3D, "-TMODE2 ", 28, 28, &CUbxDecoder::CfgTmode2},
    };
    static constexpr MessageType kMonTypes[] = {
        {0x04, "-VER ", 40, kAny, &CUbxDecoder::MonVer},
        {0x09, "-HW ", 60, kAny, &CUbxDecoder::MonHw},
    };
    static constexpr MessageType kAidTypes[] = {
        {0x02, "-HUI ", 72, kAny, &CUbxDecoder::AidHui},
    };
    static constexpr MessageType kTimTypes[] = {
        {0x01, "-TP ", 16, 16, &CUbxDecoder::TimTp},
        {0x04, "-SVIN ", 28, 28, &CUbxDecoder::TimSvin},
        {0x11, "-DOSC ", 8, 8, &CUbxDecoder::TimDosc},
    };

    // Never empty here: DecodeUbxMessage has already turned away unknown classes.
    const std::string_view className = ClassName(frame.messageClass);
    switch (frame.messageClass) {
        case kNav:
            return DecodeTable(className, kNavTypes, std::size(kNavTypes), frame, out);
        case kCfg:
            return DecodeTable(className, kCfgTypes, std::size(kCfgTypes), frame, out);
        case kMon:
            return DecodeTable(className, kMonTypes, std::size(kMonTypes), frame, out);
        case kAid:
            return DecodeTable(className, kAidTypes, std::size(kAidTypes), frame, out);
        case kTim:
            return DecodeTable(className, kTimTypes, std::size(kTimTypes), frame, out);
        case kAck:
            if (frame.messageId == 0x01) {
                return "UBX-ACK ACK";
            }
            if (frame.messageId == 0x00) {
                return "UBX-ACK NAK";
            }
            return "UBX-ACK Unknown ID ???";
        case kUpd:
            // Empty for an unlisted identity; see UpdName.
            return std::string(UpdName(frame.messageId));
        default:
            // INF and RXM: the class name; the bytes follow in hex.
            return std::string(className);
    }
}

// Searches the table for the first row with the frame's identity. A payload size outside that
// row's range stops the search without calling the handler. For example, a 17-byte NAV-DOP gives
// "UBX-NAV  ..." and changes nothing.
std::string CUbxDecoder::DecodeTable(std::string_view className, const MessageType* types,
                                     std::size_t count, const UbxFrame& frame, Output& out) {
    std::string result(className);
    for (std::size_t i = 0; i < count; ++i) {
        const MessageType& type = types[i];
        if (type.id != frame.messageId) {
            continue;
        }
        const std::size_t size = frame.payload.size();
        if (size < type.minSize || size > type.maxSize) {
            break;
        }
        (this->*type.handler)(CUbxReader(frame.payload), out);
        // Returns only the class name. The caller needs it non-empty so that it can return "\n".
        if (!out.textWanted) {
            return result;  // recognised; the text is not built
        }
        result += type.name;
        // resultBody takes precedence over details. With neither, only the suffix is added:
        // NAV-SOL yields "UBX-NAV-SOL ".
        if (out.resultBody) {
            result += *out.resultBody;
        } else if (out.detailsBuilt) {
            result += out.details;
        }
        return result;
    }
    // Unknown identity, or a length that does not fit it.
    result += "  ";
    result += out.details;
    return result;
}

void CUbxDecoder::SetCell(GridCell cell, std::string_view cellText) {
    // The conditions are evaluated in order, so the cell is not touched unless status cells are
    // wanted. A line is logged only when SetGridStatusCell returns true and satellite events are
    // logged.
    if (StatusCellsWanted() && SetGridStatusCell(cell, cellText) && LogSatEvents()) {
        host.LogConfigLine(cellText);
    }
}

}  // namespace horalux
