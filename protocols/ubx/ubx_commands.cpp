/*
 * Builds UBX command frames without checksum and holds the u-blox rows of the manual command
 * catalogue. UbxCommand writes sync bytes, class, identity, two-byte little-endian length and
 * payload; the message-rate, port, antenna and save helpers fill payloads through
 * AppendLittleEndian and call it. RateCommands turns a list of class, identity and rate triples
 * into CFG-MSG frames in list order, which is the order the set-up lists are sent in.
 * CompleteUbxCommand is the separate last step that appends CK_A and CK_B. Nothing here keeps
 * state.
 */
#include "protocols/ubx/ubx_commands.h"

#include <cstddef>
#include <initializer_list>

#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

// One message and its output rate.
struct MessageRate {
    std::uint8_t messageClass;
    std::uint8_t messageId;
    std::uint8_t rate;
};

// Writes the low count bytes of value, least significant first: value 0x8C0 with count 4 gives C0
// 08 00 00. Bytes above count are dropped.
void AppendLittleEndian(std::string& bytes, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>((value >> (8U * i)) & 0xFFU));
    }
}

// One CFG-MSG frame per entry, kept in the order of the initializer list.
std::vector<std::string> RateCommands(std::initializer_list<MessageRate> rates) {
    std::vector<std::string> commands;
    commands.reserve(rates.size());
    for (const MessageRate& entry : rates) {
        commands.push_back(UbxMessageRateCommand(entry.messageClass, entry.messageId, entry.rate));
    }
    return commands;
}

}  // namespace

// Each prefix ends with the little-endian length, which covers any bytes after the header plus the
// row's parameters: "B56206001400" declares 0x0014 = 20 bytes, matching length 20 and the 40 hex
// digits of its default.
const std::array<OncoreCommandEntry, 9> kUbloxUbxCommands = {{
    {"AID-HUI", "B5620B020000", "Poll for GPS Health, UTC and ionosphere parameters", 0, ""},
    {"CFG-PRTa", "B56206000000", "Poll the configuration of the used I/O Port", 0, ""},
    {"CFG-PRTb", "B56206001400", "Set Port Configuration for UART", 20,
     "01000000D0080000802500000100010000000000"},
    {"CFG-MSG", "B56206010300", "Set Message Rate (CFG-MSG) for some message", 3, "012101"},
    {"CFG-TP", "B56206070000", "Poll TimePulse Parameters (CFG-TP)", 0, ""},
    {"CFG-TMODE", "B562061D0000", "Poll Time Mode Settings (CFG-TMODE)", 0, ""},
    {"CFG-NAV5", "B56206240000", "Poll Navigation Engine Settings (CFG-NAV5)", 0, ""},
    {"CFG-TP5", "B56206310000", "Poll TimePulse Parameters (CFG-TP5)", 0, ""},
    {"MON-VER", "B5620A040000", "Poll for Rx information (MON-VER)", 0, ""},
}};

// Each CFG-MSG prefix declares length 3 and already holds class F0 and the sentence identity,
// leaving one rate byte. The $GPTXT prefix declares length 1 and carries its one payload byte
// itself, so its row length is 0.
const std::array<OncoreCommandEntry, 13> kUbloxNmeaCommands = {{
    {"$GPDTM", "B56206010300F00A", "Datum Reference", 1, "01"},
    {"$GPGBS", "B56206010300F009", "Satellite Fault Detection", 1, "01"},
    {"$GPGGA", "B56206010300F000", "GPS Fix Data", 1, "01"},
    {"$GPGLL", "B56206010300F001", "Lat/Long, time of position fix, status", 1, "01"},
    {"$EIGPQ", "B56206010300F040", "Poll a message", 1, "01"},
    {"$GPGRS", "B56206010300F006", "GNSS Range Residuals", 1, "01"},
    {"$GPGSA", "B56206010300F002", "GNSS DOP and Active Satellites", 1, "01"},
    {"$GPGST", "B56206010300F007", "GNSS Pseudo Range Error Statistics", 1, "01"},
    {"$GPGSV", "B56206010300F003", "GNSS Satellites in View", 1, "01"},
    {"$GPRMC", "B56206010300F004", "Recommended Minimum data", 1, "01"},
    {"$GPTXT", "B5620602010001", "Text Transmission", 0, ""},
    {"$GPVTG", "B56206010300F005", "Course over ground and Ground speed", 1, "01"},
    {"$GPZDA", "B56206010300F008", "Time and Date", 1, "01"},
}};

std::string CompleteUbxCommand(std::string_view command) {
    // At least four characters are needed besides the two sync bytes matching; a three-byte text
    // such as B5 62 0A and any NMEA text come back unchanged.
    const bool isUbx = command.size() > 3 && static_cast<unsigned char>(command[0]) == 0xB5 &&
                       static_cast<unsigned char>(command[1]) == 0x62;
    if (!isUbx) {
        return std::string(command);
    }
    return AppendUbxChecksum(command);
}

std::string UbxCommand(std::uint8_t messageClass, std::uint8_t messageId,
                       std::string_view payload) {
    // The length is given so the constructor takes exactly the two sync bytes.
    std::string bytes("\xB5\x62", 2);
    bytes.push_back(static_cast<char>(messageClass));
    bytes.push_back(static_cast<char>(messageId));
    // A 20-byte payload gives length bytes 14 00.
    AppendLittleEndian(bytes, static_cast<std::uint32_t>(payload.size()), 2);
    bytes.append(payload);
    return bytes;
}

std::string UbxMessageRateCommand(std::uint8_t messageClass, std::uint8_t messageId,
                                  std::uint8_t rate) {
    // The payload is class, identity, rate; (0x0D, 0x04, 0) gives the 9-byte frame B5 62 06 01 03
    // 00 0D 04 00.
    const char payload[] = {static_cast<char>(messageClass), static_cast<char>(messageId),
                            static_cast<char>(rate)};
    return UbxCommand(0x06, 0x01, std::string_view(payload, sizeof payload));
}

std::string UbxMonVerPoll() {
    // Empty payload, so the frame is six bytes with length 00 00.
    return UbxCommand(0x0A, 0x04);
}

// The fields add up to 20 bytes: 1 + 1 + 2 + 4 + 4 + 2 + 2 + 2 + 2. A baud rate of 115200 =
// 0x0001C200 is written as 00 C2 01 00.
std::string UbxPortSetupCommand(std::uint32_t baudRate) {
    std::string payload;
    payload.push_back(0x01);                     // portID: UART 1
    payload.push_back(0x00);                     // reserved
    AppendLittleEndian(payload, 0, 2);           // txReady off
    AppendLittleEndian(payload, 0x000008C0, 4);  // mode: 8 bits, no parity, 1 stop bit
    AppendLittleEndian(payload, baudRate, 4);
    AppendLittleEndian(payload, 0x0003, 2);  // inProtoMask: UBX and NMEA
    AppendLittleEndian(payload, 0x0003, 2);  // outProtoMask: UBX and NMEA
    AppendLittleEndian(payload, 0, 2);       // flags
    AppendLittleEndian(payload, 0, 2);       // reserved
    return UbxCommand(0x06, 0x00, payload);
}

// Twenty-six CFG-MSG frames, all with rate 0, sent in this order.
std::vector<std::string> UbxOutputOffCommands() {
    return RateCommands({
        {0xF1, 0x00, 0},
        {0x0D, 0x01, 0},
        {0x01, 0x02, 0},
        {0x01, 0x30, 0},
        {0x0A, 0x09, 0},
        {0x01, 0x03, 0},
        {0x01, 0x21, 0},
        {0x01, 0x04, 0},
        {0xF1, 0x03, 0},
        {0xF1, 0x04, 0},
        {0xF0, 0x0A, 0},
        {0xF0, 0x09, 0},
        {0xF0, 0x00, 0},
        {0xF0, 0x01, 0},
        {0xF0, 0x40, 0},
        {0xF0, 0x06, 0},
        {0xF0, 0x02, 0},
        {0xF0, 0x07, 0},
        {0xF0, 0x03, 0},
        {0xF0, 0x04, 0},
        {0xF0, 0x41, 0},
        {0xF0, 0x05, 0},
        {0xF0, 0x08, 0},
        // Generation 8 and later: NAV-PVT, NAV-SAT, NAV-TIMELS.
        {0x01, 0x07, 0},
        {0x01, 0x35, 0},
        {0x01, 0x26, 0},
    });
}

std::string UbxAntennaCommand() {
    // Four payload bytes: the 16-bit flags 0x0017 low byte first, then two zero pin bytes.
    return UbxCommand(0x06, 0x13, std::string_view("\x17\x00\x00\x00", 4));
}

// Each rate counts navigation solutions per output, so NAV-DOP at 37 comes once every 37 solutions
// and TIM-TP every solution.
std::vector<std::string> UbxOutputOnCommands(InterfaceMode mode) {
    if (mode == InterfaceMode::UbloxUbx) {
        return RateCommands({
            {0x01, 0x21, 1},   // NAV-TIMEUTC
            {0x0D, 0x01, 1},   // TIM-TP
            {0x01, 0x02, 1},   // NAV-POSLLH
            {0x01, 0x30, 1},   // NAV-SVINFO
            {0x0A, 0x09, 1},   // MON-HW
            {0x01, 0x03, 1},   // NAV-STATUS
            {0x01, 0x04, 37},  // NAV-DOP
            {0x01, 0x20, 48},  // NAV-TIMEGPS
            // Generation 9 and 10 receivers have no NAV-SVINFO and no
            // AID-HUI: their satellite table and leap seconds. Older
            // receivers refuse these with ACK-NAK, which changes nothing.
            {0x01, 0x35, 1},   // NAV-SAT
            {0x01, 0x26, 60},  // NAV-TIMELS
        });
    }
    if (mode == InterfaceMode::UbloxNmea) {
        return RateCommands({
            {0xF0, 0x00, 1},  // GGA
            {0xF0, 0x02, 1},  // GSA
            {0xF0, 0x03, 1},  // GSV
            {0xF0, 0x04, 1},  // RMC
            {0xF0, 0x08, 1},  // ZDA
        });
    }
    // Any mode other than the two u-blox modes gets no frames, so nothing is switched on.
    return {};
}

std::string_view UbxReceiverStatusText(InterfaceMode mode) {
    if (mode == InterfaceMode::UbloxUbx) {
        return "u-blox with DGPS, WAAS, EGNOS, MSAS";
    }
    if (mode == InterfaceMode::UbloxNmea) {
        return "u-blox NMEA Mode";
    }
    // An empty view for any other mode.
    return {};
}

// Twelve payload bytes: three 4-byte masks, little-endian.
std::string UbxSaveConfigCommand() {
    std::string payload;
    AppendLittleEndian(payload, 0, 4);           // clearMask
    AppendLittleEndian(payload, 0x0000040B, 4);  // saveMask: ports, messages, navigation, antenna
    AppendLittleEndian(payload, 0, 4);           // loadMask
    return UbxCommand(0x06, 0x09, payload);
}

}  // namespace horalux
