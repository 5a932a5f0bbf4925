// Configuration poll echoes (CFG-PRT, CFG-TP, CFG-TMODE, CFG-TMODE2,
// CFG-NAV5, CFG-TP5), receiver information (MON-VER, MON-HW) and timing
// messages (TIM-TP, TIM-SVIN, TIM-DOSC).
#include <string>

#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

// Widens to unsigned long so the value matches the %lu and %lX conversions it is passed to.
unsigned long U32(std::uint32_t value) {
    return value;
}

// Port identities 0 to 4 get a name; any other value shows as "unknown".
const char* PortName(std::uint8_t portId) {
    switch (portId) {
        case 0:
            return "DDC";
        case 1:
            return "UART #1";
        case 2:
            return "UART #2";
        case 3:
            return "USB";
        case 4:
            return "SBI";
        default:
            return "unknown";
    }
}

// MON-VER: 30-byte software and 10-byte hardware version texts, then
// 30-byte extension texts; at most 29 extensions are read.
constexpr std::size_t kSwVersionBytes = 30;
constexpr std::size_t kHwVersionBytes = 10;
constexpr std::size_t kExtensionBytes = 30;
constexpr std::size_t kMaxExtensions = 29;

// MON-HW antenna supervisor state aStatus: 2 OK, 3 short, 4 open; 0 init
// and 1 unknown say nothing.
std::int32_t AntennaStateOf(std::uint8_t aStatus) {
    // Maps the supervisor state to 0, 1 or 2 for OK, short or open and -1 otherwise; 5 also gives
    // -1.
    switch (aStatus) {
        case 2:
            return 0;
        case 3:
            return 1;
        case 4:
            return 2;
        default:
            return -1;
    }
}

}  // namespace

// Reads the 20-byte port layout; without detailsWanted nothing is built and the output line
// carries only the message name.
void CUbxDecoder::CfgPrt(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "portID = %s, res0 = %u, res1 = %u, mode = %8.8lX, baudRate = %lu, inProtoMask = "
            "%4.4X, outProtoMask = %4.4X, flags = %4.4X, pad = %u",
            PortName(p.U1(0)), unsigned{p.U1(1)}, unsigned{p.U2(2)}, U32(p.U4(4)), U32(p.U4(8)),
            unsigned{p.U2(12)}, unsigned{p.U2(14)}, unsigned{p.U2(16)}, unsigned{p.U2(18)}));
    }
}

// Fields end at offset 20; the delays are signed 16- and 32-bit values in ns.
void CUbxDecoder::CfgTp(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "interval = %lu us, length = %lu us, status = %i, timeRef = %u, flags = %u, res = %u, "
            "antennaCableDelay = %i ns, rfGroupDelay = %i ns, userDelay = %i ns",
            U32(p.U4(0)), U32(p.U4(4)), int{p.I1(8)}, unsigned{p.U1(9)}, unsigned{p.U1(10)},
            unsigned{p.U1(11)}, int{p.I2(12)}, int{p.I2(14)}, p.I4(16)));
    }
}

// Seven 4-byte fields, 28 bytes in all.
void CUbxDecoder::CfgTmode(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "timeMode = %lu, fixedPosX = %i, fixedPosY = %i, fixedPosZ = %i, fixedPosVar = %lu, "
            "svinMinDur = %lu, svinVarLimit = %lu",
            U32(p.U4(0)), p.I4(4), p.I4(8), p.I4(12), U32(p.U4(16)), U32(p.U4(20)), U32(p.U4(24))));
    }
}

// timeMode is one byte at offset 0 and flags start at offset 2, so byte 1 is not shown.
void CUbxDecoder::CfgTmode2(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "timeMode = %lu, flags = %lu, ecefXOrLat = %i, ecefYOrLon = %i, ecefZOrAlt = %i, "
            "fixedPosAcc = %lu, svinMinDur = %lu, svinAccLimit = %lu",
            U32(p.U1(0)), U32(p.U2(2)), p.I4(4), p.I4(8), p.I4(12), U32(p.U4(16)), U32(p.U4(20)),
            U32(p.U4(24))));
    }
}

// The last field read ends at offset 36.
void CUbxDecoder::CfgNav5(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "mask = %.2X, dynModel = %u, fixMode = %u, fixedAlt = %i, fixedAltVar = %lu, "
            "minElev = %i, drLimit = %u, pDopMask = %u, tDopMask = %u, pAccMask = %u, tAccMask = "
            "%u, staticHoldThresh = %u, res1 = %u, res2 = %lu, res3 = %lu, res4 = %lu",
            unsigned{p.U2(0)}, unsigned{p.U1(2)}, unsigned{p.U1(3)}, p.I4(4), U32(p.U4(8)),
            int{p.I1(12)}, unsigned{p.U1(13)}, unsigned{p.U2(14)}, unsigned{p.U2(16)},
            unsigned{p.U2(18)}, unsigned{p.U2(20)}, unsigned{p.U1(22)}, unsigned{p.U1(23)},
            U32(p.U4(24)), U32(p.U4(28)), U32(p.U4(32))));
    }
}

// The text is built from three parts, the two pulse fields between them taking their unit from the
// flags.
void CUbxDecoder::CfgTp5(const CUbxReader& p, Output& out) {
    if (!out.detailsWanted) {
        return;
    }
    const std::uint32_t flags = p.U4(28);
    // flags bit 3 isFreq: the period fields are a frequency in Hz; bit 4
    // isLength: the pulse fields are a length in us, else a duty ratio in
    // units of 2^-32.
    const char* periodUnit = (flags & 0x08U) != 0 ? "Hz" : "us";
    const bool isLength = (flags & 0x10U) != 0;
    // Length mode prints the raw value in us; ratio mode keeps the upper 16 bits over 65536, so
    // 0x80000000 gives 0x8000 / 65536 = 0.5 and 100000 gives 1 / 65536, shown as 0.000015.
    auto pulseText = [&](const char* name, std::uint32_t value) {
        if (isLength) {
            return text.Format("%s = %lu us", name, U32(value));
        }
        return text.Format("%s = %f ratio", name, (value >> 16U) / 65536.0);
    };
    out.SetDetails(
        text.Format("TimePulse%u, res0 = %u, res2 = %i, antCableDelay = %i ns, rfGroupDelay = %i "
                    "ns, freqPeriod = %lu %s, freqPeriodLock = %lu %s, ",
                    unsigned{p.U1(0)}, unsigned{p.U1(1)}, int{p.I2(2)}, int{p.I2(4)}, int{p.I2(6)},
                    U32(p.U4(8)), periodUnit, U32(p.U4(12)), periodUnit) +
        pulseText("pulseLenRatio", p.U4(16)) + ", " + pulseText("pulseLenRatioLock", p.U4(20)) +
        text.Format(", userDelay = %i ns, ubx_flags = 0x%lX", p.I4(24), U32(flags)));
}

// Runs whether or not details are wanted: the one-line form goes to resultBody and the multi-line
// form to SetRxIdText.
void CUbxDecoder::MonVer(const CUbxReader& p, Output& out) {
    const std::string software = p.Text(0, kSwVersionBytes);
    const std::string hardware = p.Text(kSwVersionBytes, kHwVersionBytes);
    std::string shown = " Software Version " + software + ", Hardware Version " + hardware;
    std::string idText = "u-blox Receiver/Software Version\nSoftware Version: " + software +
                         "\nHardware Version: " + hardware + "\nROM and extensions:\n";
    // Extensions start at byte 40, after the software and hardware texts.
    const std::size_t first = kSwVersionBytes + kHwVersionBytes;
    for (std::size_t k = 0; k < kMaxExtensions; ++k) {
        const std::size_t at = first + k * kExtensionBytes;
        // The first slot not fully inside the payload ends the loop, so a partial extension is
        // never read.
        if (!p.Has(at, kExtensionBytes)) {
            break;
        }
        const std::string extension = p.Text(at, kExtensionBytes);
        shown += ", " + extension;
        idText += extension + "\n";
    }
    out.resultBody = shown;
    SetRxIdText(idText);
}

// The antenna state is passed on before the details check, so it is reported even when no details
// are built.
void CUbxDecoder::MonHw(const CUbxReader& p, Output& out) {
    host.SetAntennaState(AntennaStateOf(p.U1(20)));
    if (!out.detailsWanted) {
        return;
    }
    // The u-blox 6 layout has 25 virtual pin bytes where later receivers
    // have 17, which moves the fields behind them by 8 bytes.
    const std::size_t shift = p.Size() >= 68 ? 8 : 0;
    out.SetDetails(text.Format(
        "pinSel = %.4lX, pinBank = %.4lX, pinDir = %.4lX, pinVal = %.4lX, noisePerMS = "
        "%u, agcCnt = %u, aStatus = %u, aPower = %u, flags = %u, res1 = %u, usedMask = %lu, "
        "jamInd = %u, pinIrq = %.4lX, pullH = %.4lX, pullL = %.4lX",
        U32(p.U4(0)), U32(p.U4(4)), U32(p.U4(8)), U32(p.U4(12)), unsigned{p.U2(16)},
        unsigned{p.U2(18)}, unsigned{p.U1(20)}, unsigned{p.U1(21)}, unsigned{p.U1(22)},
        unsigned{p.U1(23)}, U32(p.U4(24)), unsigned{p.U1(45 + shift)}, U32(p.U4(48 + shift)),
        U32(p.U4(52 + shift)), U32(p.U4(56 + shift))));
}

// Updates the shared state on every message, details or not.
void CUbxDecoder::TimTp(const CUbxReader& p, Output& out) {
    // Quantisation error of the next time pulse, ps; kept in ns. Flags bit
    // 4 (qErrInvalid, generation 8 on; 0 before) marks it not known.
    constexpr std::uint8_t kQErrInvalid = 0x10;
    ReceiverState& state = host.State();
    // -4321 ps becomes -4.321 ns.
    state.qErr = p.I4(8) * 0.001;
    state.qErrValid = (p.U1(14) & kQErrInvalid) == 0;
    // Counts every message, so a reader can tell a fresh value from one already used.
    ++state.qErrSerial;
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "towMS = %lu, towSubMS = %lu, qErr = %i, week = %u, flags = %u, res = %u", U32(p.U4(0)),
            U32(p.U4(4)), p.I4(8), unsigned{p.U2(12)}, unsigned{p.U1(14)}, unsigned{p.U1(15)}));
    }
}

// The survey fields are stored on every report; only an active survey sets navigation state 2, an
// inactive one leaves the navigation state as it was.
void CUbxDecoder::TimSvin(const CUbxReader& p, Output& out) {
    const bool valid = p.U1(24) != 0;
    const bool active = p.U1(25) != 0;
    ReceiverState& state = host.State();
    state.surveyInDurationS = p.U4(0);
    state.surveyInObservations = p.U4(20);
    state.surveyInMeanVarianceMm2 = p.U4(16);
    state.surveyInValid = valid;
    state.surveyInActive = active;
    ++state.surveyInReports;
    if (active) {
        host.SetNavigationState(2);
    }
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "Passed survey-in observation = %lu sec, position observations = %lu sec, valid = %s, "
            "active = %s",
            U32(p.U4(0)), U32(p.U4(20)), valid ? "true" : "false", active ? "true" : "false"));
    }
}

// Version at offset 0 and the D/A value at offset 4.
void CUbxDecoder::TimDosc(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format("ver = %u, D/A value = %lu", unsigned{p.U1(0)}, U32(p.U4(4))));
    }
}

}  // namespace horalux
