// CReceiverHub: sending commands, waiting for the receiver's answers and
// handing received messages to the decoders.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/drivers/family_drivers.h"
#include "link/drivers/motorola_driver.h"
#include "link/receiver_hub.h"
#include "protocols/cmc/cmc_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;

// Prefixes for echoed lines: a command sent, a message a decoder took, and a message no decoder
// took; all three are three characters wide so the texts after them line up.
constexpr std::string_view kCommandPrefix = "<- ";
constexpr std::string_view kAcceptedPrefix = "-> ";
constexpr std::string_view kRejectedPrefix = "?  ";

// Rounds of a wait: the loop runs at most this long between two looks at
// gpsRxList.
constexpr milliseconds kWaitRound{100};

// Reads the character as unsigned so it compares correctly with values such as 0xB5 whether or not
// char is signed; index must be below text.size().
std::uint8_t Byte(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

// Text shorter than two bytes never matches, so callers may pass any text, including one of a
// single byte.
bool StartsWithBytes(std::string_view text, std::uint8_t first, std::uint8_t second) {
    return text.size() >= 2 && Byte(text, 0) == first && Byte(text, 1) == second;
}

// 0xB5 0x62 are the two UBX sync characters that open every UBX frame.
bool IsUbx(std::string_view text) {
    return StartsWithBytes(text, 0xB5, 0x62);
}

// The Motorola commands whose answer SendAndWait recognises by its own rule,
// with the texts that report the outcome to the receiver ID window.
enum class ProbeKind { Identification, Channels, Dgps, Traim, Other };

// Describes how WaitMotorola recognises and reports the answer to one Motorola command; the
// defaults match ProbeKind::Other with a 4 s timeout.
struct MotorolaProbe {
    ProbeKind kind = ProbeKind::Other;
    milliseconds timeout{4000};
    std::string_view reply;         // answered by a message starting with this
    std::int32_t channels = 0;      // ProbeKind::Channels: the count an answer proves
    std::string_view answeredText;  // Channels, Dgps
    std::string_view timedOutText;  // Identification, Channels, Dgps
};

// Looks up the command's four-character id, so "@@Ea,..." is matched by its id "@@Ea". Example:
// "@@Ea" gives Channels, 3 s, answered by "@@Ea", proving 8 channels; "@@Bh" is answered by
// "@@Ce", not by its own id; an unknown id gives Other, 4 s, answered by a message starting with
// that id.
MotorolaProbe FindMotorolaProbe(std::string_view id) {
    if (id == "@@Cj") {
        return {ProbeKind::Identification,
                milliseconds{2000},
                "@@Cj",
                0,
                "",
                "@@Cj Timeout - no valid version number!"};
    }
    if (id == "@@Ba") {
        return {ProbeKind::Channels,
                milliseconds{3000},
                "@@Ba",
                6,
                "@@Ba OK - must be a 6-channel Rcvr",
                "@@Ba Timeout - not a 6-channel Rcvr"};
    }
    if (id == "@@Ea") {
        return {ProbeKind::Channels,
                milliseconds{3000},
                "@@Ea",
                8,
                "@@Ea OK - must be an 8-channel Rcvr",
                "@@Ea Timeout - not an 8-channel Rcvr"};
    }
    if (id == "@@Ha") {
        return {ProbeKind::Channels,
                milliseconds{3000},
                "@@Ha",
                12,
                "@@Ha OK - must be a 12-channel Rcvr",
                "@@Ha Timeout - not a 12-channel Rcvr"};
    }
    if (id == "@@Bh") {
        return {ProbeKind::Dgps,
                milliseconds{3000},
                "@@Ce",
                0,
                "@@Bh OK - must be a DGPS Rcvr",
                "@@Bh Timeout - must be a non-DGPS Rcvr"};
    }
    // The T-RAIM texts are built in WaitMotorola from the id itself, so none are stored here;
    // reply is the id.
    if (id == "@@Bn" || id == "@@En" || id == "@@Hn") {
        return {ProbeKind::Traim, milliseconds{3000}, id, 0, "", ""};
    }
    return {ProbeKind::Other, milliseconds{4000}, id, 0, "", ""};
}

}  // namespace

// ------------------------------------------------------------ plumbing

void CReceiverHub::Queue(const std::string& command) {
    // uploadQueueing is set only around SendUploadCommand and QueueUploadLine, so during a
    // firmware upload only their lines pass; everything else is echoed as rejected and never
    // queued.
    if (firmwareUploadRunning && !uploadQueueing) {
        // Only the upload talks to the boot loader: a once-per-second
        // request or a menu command would reach it as a bad record.
        Echo(kRejectedPrefix, command);
        return;
    }
    // The command is in the list before the semaphore is released, so whoever the release wakes
    // finds it there.
    handOver.gpsTxList.AddTail(command);
    if (handOver.txReadySem) {
        handOver.txReadySem->Release(1);  // already signalled: fails harmlessly
    }
}

// Builds the prefixed line only when it will go somewhere: to the echo sink while raw echo is on,
// and to the GPS raw log when the caller asks for it and that log is wanted.
void CReceiverHub::Echo(std::string_view prefix, std::string_view text, bool toRawLog) {
    const bool echo = rawEchoOn && echoSink != nullptr;
    const bool log = toRawLog && Logs().GpsRawLogWanted();
    if (!echo && !log) {
        return;
    }
    std::string line;
    line.reserve(prefix.size() + text.size());
    line += prefix;
    line += text;
    if (echo) {
        echoSink->EchoRaw(line);
    }
    if (log) {
        Logs().WriteGpsRawLogLine(line);
    }
}

// The end condition shared by every pause and wait, so closing the hub or quitting the loop cuts
// each of them short.
bool CReceiverHub::WaitShouldEnd() const {
    return closing || loop.QuitRequested();
}

void CReceiverHub::Pause(MonoTime d) {
    (void)loop.RunUntil([this] { return WaitShouldEnd(); }, d);
}

// Runs the event loop for one round: stops as soon as a message is waiting or the hub must end,
// and never runs past limit. Example: 250 ms left gives a 100 ms round, 40 ms left gives a 40 ms
// round, and a past limit returns at once.
void CReceiverHub::WaitRound(MonoTime limit) {
    const MonoTime left = limit - loop.Now();
    if (left <= MonoTime::zero()) {
        return;
    }
    (void)loop.RunUntil([this] { return !handOver.gpsRxList.IsEmpty() || WaitShouldEnd(); },
                        std::min<MonoTime>(left, kWaitRound));
}

// ------------------------------------------------------------ decoding

bool CReceiverHub::HandleLoran(const std::string& message) {
    // The depth guard is held only while the decoder runs, so Echo and NoteReceived run outside
    // it; a refused line is recorded with an empty decoded text.
    bool accepted = false;
    if (decoders.loran != nullptr) {
        const CDepthGuard running(*this, decoderDepth);
        accepted = decoders.loran->AcceptLoranReply(message);
    }
    Echo(accepted ? kAcceptedPrefix : kRejectedPrefix, message);
    NoteReceived(message, accepted ? std::string_view(message) : std::string_view());
    return accepted;
}

bool CReceiverHub::HandleNmea(const std::string& message) {
    bool accepted = false;
    if (decoders.nmea != nullptr) {
        const CDepthGuard running(*this, decoderDepth);
        accepted = decoders.nmea->DecodeNmeaSentence(message);
    }
    Echo(accepted ? kAcceptedPrefix : kRejectedPrefix, message);
    NoteReceived(message, accepted ? std::string_view(message) : std::string_view());
    return accepted;
}

// The decoded text is echoed, not the raw bytes; an empty text means the message was not taken,
// and then nothing is echoed, though NoteReceived still records it.
std::string CReceiverHub::HandleMotorola(const std::string& message) {
    if (decoders.motorola == nullptr) {
        Echo(kRejectedPrefix, message);
        NoteReceived(message, {});
        return {};
    }
    std::string text;
    {
        const CDepthGuard running(*this, decoderDepth);
        text = decoders.motorola->DecodeOncoreMessage(message);
    }
    if (!text.empty()) {
        Echo(kAcceptedPrefix, text);
    }
    NoteReceived(message, text);
    return text;
}

std::string CReceiverHub::HandleCmc(const std::string& message) {
    if (decoders.cmc == nullptr) {
        Echo(kRejectedPrefix, message);
        NoteReceived(message, {});
        return {};
    }
    std::string text;
    {
        const CDepthGuard running(*this, decoderDepth);
        text = decoders.cmc->DecodeCmcMessage(message);
    }
    if (!text.empty()) {
        Echo(kAcceptedPrefix, text);
    }
    NoteReceived(message, text);
    return text;
}

// Unlike HandleMotorola, a message with an empty result is echoed raw with the rejected prefix,
// also when no UBX decoder is set.
std::string CReceiverHub::HandleUbx(const std::string& message) {
    std::string text;
    if (decoders.ubx != nullptr) {
        const CDepthGuard running(*this, decoderDepth);
        text = decoders.ubx->DecodeUbxMessage(message);
    }
    if (text.empty()) {
        Echo(kRejectedPrefix, message);
    } else {
        Echo(kAcceptedPrefix, text);
    }
    NoteReceived(message, text);
    return text;
}

// The receiver mixes NMEA and UBX: a '$' line goes to the NMEA decoder first, and a '$' line it
// refuses, like any other message, is handed to the UBX decoder.
void CReceiverHub::HandleUblox(const std::string& message) {
    if (!message.empty() && message[0] == '$' && decoders.nmea != nullptr) {
        bool accepted = false;
        {
            const CDepthGuard running(*this, decoderDepth);
            accepted = decoders.nmea->DecodeNmeaSentence(message);
        }
        if (accepted) {
            Echo(kAcceptedPrefix, message);
            NoteReceived(message, message);
            return;
        }
    }
    (void)HandleUbx(message);
}

// In the NMEA modes only lines starting with '$' reach the decoder; in Unused5 and Search the
// message is dropped without any echo.
void CReceiverHub::RouteByMode(InterfaceMode mode, const std::string& message) {
    switch (mode) {
        case InterfaceMode::MotorolaLoran:
            (void)HandleLoran(message);
            return;
        case InterfaceMode::MotorolaNmea:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::GenericNmea:
            if (!message.empty() && message[0] == '$') {
                (void)HandleNmea(message);
            } else {
                Echo(kRejectedPrefix, message);
            }
            return;
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            (void)HandleMotorola(message);
            return;
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            (void)HandleCmc(message);
            return;
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            HandleUblox(message);
            return;
        case InterfaceMode::Unused5:
        case InterfaceMode::Search:
            return;
    }
}

void CReceiverHub::HandleFamily(Family family, const std::string& message) {
    switch (family) {
        case Family::Loran:
            (void)HandleLoran(message);
            return;
        case Family::Nmea:
            (void)HandleNmea(message);
            return;
        case Family::Motorola:
            (void)HandleMotorola(message);
            return;
        case Family::Cmc:
            (void)HandleCmc(message);
            return;
        case Family::Ubx:
            (void)HandleUbx(message);
            return;
    }
}

// Empties the whole receive list into one family's handler, oldest message first.
void CReceiverHub::Drain(Family family) {
    if (!MayDrain()) {
        return;  // the messages wait for the running decoder's caller or the wait
    }
    while (!handOver.gpsRxList.IsEmpty()) {
        HandleFamily(family, handOver.gpsRxList.RemoveHead());
    }
}

// Only sentences reach the NMEA decoder; anything else is dropped.
void CReceiverHub::DrainNmeaSentences() {
    if (!MayDrain()) {
        return;
    }
    while (!handOver.gpsRxList.IsEmpty()) {
        const std::string message = handOver.gpsRxList.RemoveHead();
        // A sentence needs more than two characters and a leading '$', so "$" or "$G" is echoed as
        // rejected.
        if (message.size() > 2 && message[0] == '$') {
            (void)HandleNmea(message);
        } else {
            Echo(kRejectedPrefix, message);
        }
    }
}

// Nothing still empties the list: every waiting message is echoed as rejected and discarded,
// provided draining is allowed at all.
void CReceiverHub::DrainReceived(DrainTarget target) {
    switch (target) {
        case DrainTarget::Motorola:
            Drain(Family::Motorola);
            return;
        case DrainTarget::Ubx:
            Drain(Family::Ubx);
            return;
        case DrainTarget::Cmc:
            Drain(Family::Cmc);
            return;
        case DrainTarget::Nmea:
            DrainNmeaSentences();
            return;
        case DrainTarget::Nothing:
            break;
    }
    if (!MayDrain()) {
        return;
    }
    while (!handOver.gpsRxList.IsEmpty()) {
        Echo(kRejectedPrefix, handOver.gpsRxList.RemoveHead());
    }
}

// Takes at most one message per call, so a caller can interleave other work; true means a message
// was taken, even if it was rejected, and false means draining is not allowed or the list is
// empty.
bool CReceiverHub::DecodeNextReceived(DrainTarget target) {
    if (!MayDrain() || handOver.gpsRxList.IsEmpty()) {
        return false;
    }
    const std::string message = handOver.gpsRxList.RemoveHead();
    switch (target) {
        case DrainTarget::Motorola:
            HandleFamily(Family::Motorola, message);
            break;
        case DrainTarget::Ubx:
            HandleFamily(Family::Ubx, message);
            break;
        case DrainTarget::Cmc:
            HandleFamily(Family::Cmc, message);
            break;
        case DrainTarget::Nmea:
            if (message.size() > 2 && message[0] == '$') {
                (void)HandleNmea(message);
            } else {
                Echo(kRejectedPrefix, message);
            }
            break;
        case DrainTarget::Nothing:
            Echo(kRejectedPrefix, message);
            break;
    }
    return true;
}

// The flag is lowered again straight after the call, so only this command passes Queue's upload
// check.
void CReceiverHub::SendUploadCommand(std::string_view text) {
    uploadQueueing = true;
    SendCommand(text);
    uploadQueueing = false;
}

void CReceiverHub::QueueUploadLine(std::string_view line) {
    uploadQueueing = true;
    Queue(std::string(line));
    uploadQueueing = false;
}

void CReceiverHub::QueueRaw(std::string_view text) {
    if (!text.empty()) {
        Queue(std::string(text));
    }
}

// ------------------------------------------------------------ SendCommand

void CReceiverHub::SendCommand(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (text.starts_with("$PMOTG")) {
        const std::string command = NmeaFrame(text);
        Queue(command);
        Echo(kCommandPrefix, command);
        Pause(milliseconds{250});
        return;
    }
    // '$' commands get NMEA framing and '>' commands LORAN framing; in both cases only NMEA
    // sentences are then decoded.
    if (text[0] == '$' || text[0] == '>') {
        const std::string command = text[0] == '$' ? NmeaFrame(text) : LoranFrame(text);
        Queue(command);
        Echo(kCommandPrefix, command);
        DrainNmeaSentences();
        return;
    }
    if (Byte(text, 0) == 0x01) {
        const std::string command = AppendCmcChecksum(text);
        Queue(command);
        Echo(kCommandPrefix, BinaryEchoText(command));
        Drain(Family::Cmc);
        return;
    }
    // Text starting 0x55 0x55 is queued exactly as given, without a UBX checksum; while a u-blox
    // upload runs the received messages stay in the list.
    if (IsUbx(text) || StartsWithBytes(text, 0x55, 0x55)) {
        const std::string command = IsUbx(text) ? AppendUbxChecksum(text) : std::string(text);
        Queue(command);
        Echo(kCommandPrefix, BinaryEchoText(command));
        if (!ubloxUploadRunning) {
            Drain(Family::Ubx);
        }
        return;
    }
    if (text.starts_with("@@")) {
        bool framed = false;
        // framed reports whether MotorolaFrame produced a binary frame, which decides whether the
        // echo needs MotorolaEchoText or can show the command as it is.
        const std::string command = MotorolaFrame(text, framed);
        Queue(command);
        Echo(kCommandPrefix, framed ? MotorolaEchoText(command) : command);
        if (text.starts_with("@@Ci")) {
            Pause(milliseconds{500});  // the receiver switches format and answers nothing
        } else {
            Drain(Family::Motorola);
        }
        return;
    }
    const std::string command(text);
    Queue(command);
    Echo(kCommandPrefix, command);
    // Only the exact texts "BIN" and "NMEA" pause; any other plain command drains received lines
    // to the LORAN handler.
    if (text == "BIN" || text == "NMEA") {
        Pause(milliseconds{500});
    } else {
        Drain(Family::Loran);
    }
}

// ------------------------------------------------------------ SendAndWait

bool CReceiverHub::SendAndWait(std::string_view text) {
    // Returns false without sending when another wait is running or a decoder is on the stack, so
    // a decoder can never start a nested wait.
    if (text.empty() || closing || waitDepth > 0 || decoderDepth > 0) {
        return false;
    }
    const CReceiverBusyGuard busy(*this);
    const CDepthGuard waiting(*this, waitDepth);
    // start is taken before anything is sent, so every timeout counts from the call, including the
    // pauses WaitMotorola makes before waiting.
    const MonoTime start = loop.Now();

    if (text.starts_with("$PGRM") || text.starts_with("$GPALM")) {
        return WaitNmeaReply(text, start);
    }
    if (text.starts_with("$PMOTG")) {
        return WaitMotorolaNmeaKey(text, start);
    }
    if (text.starts_with("@@")) {
        return WaitMotorola(text, start);
    }
    if (IsUbx(text)) {
        return WaitUbx(text, start);
    }
    if (Byte(text, 0) == 0x01) {
        return WaitCmc(text, start);
    }
    // Everything not matched above, including other '$' commands, is queued unframed; here "BIN"
    // and "NMEA" match as prefixes, not as whole texts.
    const std::string command(text);
    Queue(command);
    Echo(kCommandPrefix, command);
    if (text.starts_with("BIN") || text.starts_with("NMEA")) {
        Pause(milliseconds{500});
        return true;
    }
    return WaitLoran(start);
}

// Returns true on the first message that answers and false on timeout or when the hub must end.
// Example: a 3000 ms timeout from start sets deadline at start + 3000 ms, checked between rounds
// of at most 100 ms; messages behind the answer stay in the list.
bool CReceiverHub::AwaitAnswer(MonoTime start, MonoTime timeout,
                               const std::function<bool(const std::string&)>& answers) {
    const MonoTime deadline = start + timeout;
    while (true) {
        if (WaitShouldEnd() || loop.Now() >= deadline) {
            return false;
        }
        while (!handOver.gpsRxList.IsEmpty()) {
            // The ASCII framer hands on a refused line as an empty text: it
            // is decoded like any message but never taken as the answer.
            const std::string message = handOver.gpsRxList.RemoveHead();
            // answers runs first so that even an empty message is handed to the decoder before
            // being ruled out.
            if (answers(message) && !message.empty()) {
                return true;
            }
        }
        WaitRound(deadline);
    }
}

// "$PGRM..." and "$GPALM...": answered by a message with the command's first
// five characters; every message is decoded meanwhile.
bool CReceiverHub::WaitNmeaReply(std::string_view text, MonoTime start) {
    const std::string command = NmeaFrame(text);
    Queue(command);
    Echo(kCommandPrefix, command);
    // Example: a command beginning "$GPALM" expects a reply beginning "$GPAL"; the view points
    // into command, which lives until AwaitAnswer returns.
    const std::string_view expected = std::string_view(command).substr(0, 5);
    return AwaitAnswer(start, milliseconds{3000}, [this, expected](const std::string& message) {
        (void)HandleNmea(message);
        return message.starts_with(expected);
    });
}

// "$PMOTG,XXX,...": answered by any sentence whose characters 4 to 7 are
// "XXX,"; messages are only looked at, not decoded. "FOR" (switch to binary)
// gets no answer in NMEA.
bool CReceiverHub::WaitMotorolaNmeaKey(std::string_view text, MonoTime start) {
    const std::string command = NmeaFrame(text);
    Queue(command);
    Echo(kCommandPrefix, command);
    // Example: "$PMOTG,RMC,0001" gives key "RMC,", matched by "$GPRMC,..." at characters 3 to 6;
    // text of seven characters or fewer gives key ",".
    const std::string key = std::string(text.size() > 7 ? text.substr(7, 3) : "") + ",";
    if (key == "FOR,") {
        Pause(milliseconds{2500});
        return true;
    }
    return AwaitAnswer(start, milliseconds{3000}, [&key](const std::string& message) {
        return message.size() > 6 && message[0] == '$' && message.compare(3, 4, key) == 0;
    });
}

bool CReceiverHub::WaitMotorola(std::string_view text, MonoTime start) {
    bool framed = false;
    const std::string command = MotorolaFrame(text, framed);
    Queue(command);
    Echo(kCommandPrefix, framed ? MotorolaEchoText(command) : command);
    // This pause runs inside the timeout, since start was taken before it; "@@Ci" then pauses
    // another 500 ms and succeeds without any answer.
    Pause(milliseconds{200});
    if (text.starts_with("@@Ci")) {
        Pause(milliseconds{500});
        return true;
    }
    // substr keeps the whole text when it is shorter than four characters, and that shorter id
    // then finds ProbeKind::Other.
    const std::string id(text.substr(0, 4));
    const MotorolaProbe probe = FindMotorolaProbe(id);
    const bool answered =
        AwaitAnswer(start, probe.timeout, [this, &probe](const std::string& message) {
            (void)HandleMotorola(message);
            return message.starts_with(probe.reply);
        });

    // Channels sets both counts only on an answer, while Dgps and Traim store the outcome either
    // way; Identification reports only a timeout.
    switch (probe.kind) {
        case ProbeKind::Identification:
            if (!answered) {
                Windows().AppendRxIdText(probe.timedOutText);
            }
            break;
        case ProbeKind::Channels:
            if (answered) {
                state.identity.rxChannels = probe.channels;
                state.identity.rxDescribedChannels = probe.channels;
            }
            Windows().AppendRxIdText(answered ? probe.answeredText : probe.timedOutText);
            break;
        case ProbeKind::Dgps:
            state.identity.hasDgps = answered;
            Windows().AppendRxIdText(answered ? probe.answeredText : probe.timedOutText);
            break;
        case ProbeKind::Traim:
            state.identity.hasTraim = answered;
            Windows().AppendRxIdText(
                id + (answered ? " OK - must have T-RAIM" : " Timeout - must not have T-RAIM"));
            break;
        case ProbeKind::Other:
            break;
    }
    return answered;
}

// UBX: answered by the version message (class 0x0A, identity 0x04).
bool CReceiverHub::WaitUbx(std::string_view text, MonoTime start) {
    const std::string command = AppendUbxChecksum(text);
    Queue(command);
    Echo(kCommandPrefix, BinaryEchoText(command));
    // These messages were queued before the command went out, so they are decoded here but never
    // counted as its answer.
    while (!handOver.gpsRxList.IsEmpty()) {  // waiting before the command: no answer
        (void)HandleUbx(handOver.gpsRxList.RemoveHead());
    }
    return AwaitAnswer(start, milliseconds{4000}, [this](const std::string& message) {
        (void)HandleUbx(message);
        // Bytes 2 and 3 of a UBX frame are its class and id, so a message with class 0x0A and id
        // 0x04 answers any UBX command sent this way.
        return message.size() >= 4 && Byte(message, 2) == 0x0A && Byte(message, 3) == 0x04;
    });
}

// CMC: answered by a message of the command's identity (bit 7 of the
// answer's identity byte may be set). Each other message costs 100 ms.
bool CReceiverHub::WaitCmc(std::string_view text, MonoTime start) {
    const std::string command = AppendCmcChecksum(text);
    Queue(command);
    Echo(kCommandPrefix, BinaryEchoText(command));
    while (!handOver.gpsRxList.IsEmpty()) {
        (void)HandleCmc(handOver.gpsRxList.RemoveHead());
    }
    // A command of one byte has no identity, so no message can answer it and the wait always ends
    // at the 4 s timeout or when the hub must end.
    const bool hasIdentity = text.size() >= 2;
    const std::uint8_t identity = hasIdentity ? Byte(text, 1) : 0;
    return AwaitAnswer(start, milliseconds{4000}, [&](const std::string& message) {
        (void)HandleCmc(message);
        // Example: command identity 0x23 is answered by a message with identity 0x23 or 0xA3,
        // since 0xA3 & 0x7F is 0x23; byte 0 must match the command's, which is 0x01.
        if (hasIdentity && message.size() >= 2 && Byte(message, 0) == Byte(text, 0) &&
            (Byte(message, 1) & 0x7F) == identity) {
            return true;
        }
        // The pause runs the loop for up to 100 ms per unmatched message, and that time counts
        // against the 4 s deadline.
        Pause(kWaitRound);
        return false;
    });
}

// LORAN format: answered by any reply line the LORAN acceptor accepts.
bool CReceiverHub::WaitLoran(MonoTime start) {
    // Any line the LORAN acceptor takes counts as the answer, whatever command was sent; the wait
    // is 2 s from start.
    return AwaitAnswer(start, milliseconds{2000},
                       [this](const std::string& message) { return HandleLoran(message); });
}

}  // namespace horalux
