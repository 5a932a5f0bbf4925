// The simulated u-blox timing receiver (like a LEA-M8T): UBX input always
// accepted, UBX and NMEA output by the message rates of its configuration.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <span>

#include "link/framers.h"
#include "protocols/nmea/nmea_format.h"
#include "protocols/ubx/ubx_reader.h"
#include "sim/sim_nmea.h"
#include "sim/sim_sawtooth.h"
#include "sim/sim_ublox_messages.h"

namespace horalux::sim {
namespace {

constexpr std::int32_t kDefaultRate = 9600;
constexpr std::int32_t kLowestRate = 1200;
constexpr std::int32_t kHighestRate = 921600;

// CFG-PRT protocol masks.
constexpr std::uint16_t kProtoUbx = 0x0001;
constexpr std::uint16_t kProtoNmea = 0x0002;
constexpr std::uint8_t kUart1 = 1;

// CFG-TP5 flags: active, isFreq, isLength, gridUtcGps.
constexpr std::uint32_t kTp5Active = 0x01;
constexpr std::uint32_t kTp5IsFreq = 0x08;
constexpr std::uint32_t kTp5GridUtc = 0x80;

// CFG-TMODE2 time modes.
constexpr std::uint8_t kTimeModeSurvey = 1;
constexpr std::uint8_t kTimeModeFixed = 2;

// Start-up of the navigation after CFG-RST, s: hot, warm, cold start.
constexpr std::int32_t kHotStartS = 2;
constexpr std::int32_t kWarmStartS = 20;
constexpr std::int32_t kColdStartS = 30;

// Quantisation error of the time pulse: the receiver's 48 MHz clock puts
// the pulse up to half a period (10.4 ns) off, in ps.
constexpr std::int32_t kQErrLimitPs = 10416;

// The UBX messages sent every second by order of class and identity, then
// the NMEA sentences in the order a u-blox receiver sends them.
constexpr std::array<std::uint16_t, 12> kUbxOutputOrder = {
    UbxKey(kUbxClassNav, 0x02), UbxKey(kUbxClassNav, 0x03), UbxKey(kUbxClassNav, 0x04),
    UbxKey(kUbxClassNav, 0x07), UbxKey(kUbxClassNav, 0x20), UbxKey(kUbxClassNav, 0x21),
    UbxKey(kUbxClassNav, 0x26), UbxKey(kUbxClassNav, 0x30), UbxKey(kUbxClassNav, 0x35),
    UbxKey(kUbxClassMon, 0x09), UbxKey(kUbxClassTim, 0x01), UbxKey(kUbxClassTim, 0x04),
};
enum NmeaId : std::uint8_t { kGga = 0, kGll = 1, kGsa = 2, kGsv = 3, kRmc = 4, kVtg = 5, kZda = 8 };
constexpr std::array<std::uint8_t, 7> kNmeaOutputOrder = {kRmc, kVtg, kGga, kGsa, kGsv, kGll, kZda};

// CFG identities that are acknowledged when set but whose content this
// simulation does not model (INF, DAT, RATE, RXM, SBAS, NMEA, USB, ODO,
// NAVX5, RINV, ITFM, PM2, LOGFILTER, PWR, ESRC, DOSC, SMGR, PMS).
constexpr std::array<std::uint8_t, 18> kUnmodelledCfg = {0x02, 0x06, 0x08, 0x11, 0x16, 0x17,
                                                         0x1B, 0x1E, 0x23, 0x34, 0x39, 0x3B,
                                                         0x47, 0x57, 0x60, 0x61, 0x62, 0x86};

// The configuration a receiver holds (and may save).
struct UbloxConfig {
    std::int32_t baudRate = kDefaultRate;
    std::uint32_t portMode = 0x000008C0;  // 8 data bits, no parity, 1 stop bit
    std::uint16_t inProto = 0x0007;       // UBX, NMEA, RTCM
    std::uint16_t outProto = kProtoUbx | kProtoNmea;
    std::map<std::uint16_t, std::uint8_t> rates;  // message key -> every n-th epoch
    std::string nav5;
    std::string gnss;
    std::string antenna;
    std::string tp5;
    std::string tmode2;
};

// The configuration at power-up. Binary: a timing receiver its owner set up
// for UBX (position, status, time, satellites, antenna, time pulse and
// survey-in messages); Nmea: the factory outputs (GGA, GLL, GSA, GSV, RMC,
// VTG). Both take UBX and NMEA in and may send both.
UbloxConfig PowerUpConfig(std::int32_t rate, SimFormat format) {
    UbloxConfig config;
    config.baudRate = rate;
    if (format == SimFormat::Binary) {
        for (const std::uint16_t key :
             {UbxKey(kUbxClassNav, 0x02), UbxKey(kUbxClassNav, 0x03), UbxKey(kUbxClassNav, 0x21),
              UbxKey(kUbxClassNav, 0x30), UbxKey(kUbxClassMon, 0x09), UbxKey(kUbxClassTim, 0x01),
              UbxKey(kUbxClassTim, 0x04)}) {
            config.rates[key] = 1;
        }
    } else {
        for (const std::uint8_t id : {kGga, kGll, kGsa, kGsv, kRmc, kVtg}) {
            config.rates[UbxKey(kUbxClassNmea, id)] = 1;
        }
    }
    // Navigation engine: portable model, automatic 2-D/3-D, 5 degree mask.
    CUbxPayload nav5;
    nav5.U2(0xFFFF).U1(0).U1(3).I4(0).U4(10000).I1(5).U1(0);
    nav5.U2(250).U2(250).U2(100).U2(300).U1(0).U1(60).U1(0).U1(0).Zeros(2);
    nav5.U2(0).U1(0).Zeros(5);
    config.nav5 = nav5.Data();
    // GNSS: GPS, SBAS, QZSS and GLONASS on; Galileo, BeiDou and IMES off.
    // Each block: system, reserved and maximum channels, enable flag and
    // the L1 signal.
    struct GnssBlock {
        std::uint32_t system, reserved, maximum;
        bool on;
    };
    CUbxPayload gnss;
    gnss.U1(0).U1(32).U1(32).U1(7);
    for (const GnssBlock& b :
         {GnssBlock{0, 8, 16, true}, GnssBlock{1, 1, 3, true}, GnssBlock{2, 4, 8, false},
          GnssBlock{3, 8, 16, false}, GnssBlock{4, 0, 8, false}, GnssBlock{5, 0, 3, true},
          GnssBlock{6, 8, 14, true}}) {
        gnss.U1(b.system).U1(b.reserved).U1(b.maximum).U1(0).U4((b.on ? 1U : 0U) | 0x00010000U);
    }
    config.gnss = gnss.Data();
    // Antenna supervisor on, short and open circuit detection, default pins.
    CUbxPayload antenna;
    antenna.U2(0x001B).U2(0xA98B);
    config.antenna = antenna.Data();
    // Time pulse 0: 1 s period, 100 ms long once locked, aligned to GPS time.
    CUbxPayload tp5;
    tp5.U1(0).U1(1).U2(0).I2(50).I2(0).U4(1000000).U4(1000000).U4(0).U4(100000).I4(0).U4(0x77);
    config.tp5 = tp5.Data();
    config.tmode2.assign(28, '\0');
    return config;
}

class CUbloxSim final : public CSimReceiverFrame, private IMessageSink {
  public:
    CUbloxSim(std::int32_t rate, SimFormat format, const SimScenario& scenario)
        : CSimReceiverFrame(rate, scenario),
          startFormat(format),
          config(PowerUpConfig(rate, format)),
          saved(config),
          random(scenario.seed),
          sawtoothSeed(scenario.seed) {}

    [[nodiscard]] std::string_view Name() const override { return "u-blox"; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED u-blox LEA-M8T timing receiver, 72 ch, UBX and NMEA";
    }
    [[nodiscard]] SimFormat Format() const override;
    [[nodiscard]] bool PpsOn() const override;

  private:
    void ReceiveBytes(std::string_view bytes) override {
        framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    *this);
    }
    void OnFramedMessage(std::string message) override;
    void EmitSecond(const SimSecond& time) override;
    void ResetToPowerUp() override;

    // Input.
    void OnUbx(std::uint8_t messageClass, std::uint8_t messageId, std::string_view payload);
    void OnCfg(std::uint8_t messageId, std::string_view payload);
    // Each returns whether the command was accepted (ACK) or refused (NAK).
    bool CfgPrt(std::string_view payload);
    bool CfgMsg(std::string_view payload);
    bool CfgCfg(std::string_view payload);
    void CfgRst(std::string_view payload);
    bool CfgTmode2(std::string_view payload);
    // A stored CFG block: poll (empty payload) answers it, a set of the
    // right size replaces it.
    bool CfgBlock(std::uint8_t messageId, std::string_view payload, std::string& block,
                  std::size_t size);
    void ApplyConfig(const UbloxConfig& next);
    void StartNavigation(std::int32_t delayS);

    // Output.
    void SendUbx(std::string_view frame);
    [[nodiscard]] UbloxEpoch MakeEpoch(const SimSecond& time);
    void AdvanceSurvey(const UbloxEpoch& epoch);
    void EmitNmea(const UbloxEpoch& epoch, std::uint64_t epochCount);
    [[nodiscard]] bool Due(std::uint16_t key, std::uint64_t epochCount) const;
    [[nodiscard]] std::uint32_t Tp5Flags() const { return CUbxReader(config.tp5).U4(28); }

    SimFormat startFormat;
    UbloxConfig config;
    UbloxConfig saved;
    CUbxFramer framer;
    std::mt19937 random;
    std::uint32_t sawtoothSeed = 1;

    // Navigation state.
    std::int32_t navigationDelayS = 0;  // seconds until the receiver navigates again
    bool gnssStopped = false;
    bool timeKnown = false;
    std::uint64_t epochCount = 0;
    std::uint32_t msSinceStart = 0;
    UbloxSurvey survey;
    std::optional<UbloxEpoch> lastEpoch;
    std::int32_t lastAntennaStatus = 0;
};

// The format position and time come in: NMEA while sentences are on and
// no UBX navigation message is (timing and status messages may be on in
// either).
SimFormat CUbloxSim::Format() const {
    bool navigationOn = false;
    bool sentencesOn = false;
    for (const auto& [key, everyEpochs] : config.rates) {
        if (everyEpochs == 0) {
            continue;
        }
        navigationOn = navigationOn || (key >> 8U) == kUbxClassNav;
        sentencesOn = sentencesOn || (key >> 8U) == kUbxClassNmea;
    }
    const bool ubxOut = (config.outProto & kProtoUbx) != 0;
    const bool nmeaOut = (config.outProto & kProtoNmea) != 0;
    return nmeaOut && sentencesOn && !(ubxOut && navigationOn) ? SimFormat::Nmea
                                                               : SimFormat::Binary;
}

bool CUbloxSim::PpsOn() const {
    if (Sky().Silent() || !lastEpoch) {
        return false;
    }
    const CUbxReader tp5(config.tp5);
    const std::uint32_t flags = tp5.U4(28);
    const bool oneHz = (flags & kTp5IsFreq) != 0 ? tp5.U4(12) == 1 : tp5.U4(12) == 1000000;
    const bool locked = lastEpoch->gpsFix == 3 || lastEpoch->gpsFix == 5;
    return (flags & kTp5Active) != 0 && oneHz && tp5.U4(20) != 0 && locked;
}

// ------------------------------------------------------------ input

void CUbloxSim::OnFramedMessage(std::string message) {
    if (message.empty()) {
        return;  // an NMEA line whose checksum failed
    }
    if (message[0] == '$') {
        Record(PrintableCommand(message));  // NMEA input is accepted and not acted upon
        return;
    }
    const std::optional<UbxFrame> frame = SplitUbxFrame(message);
    if (!frame || !frame->LengthMatches()) {
        return;
    }
    CTextFormatter text;
    Record(text.Format("UBX %02X %02X len=%zu", unsigned{frame->messageClass},
                       unsigned{frame->messageId}, frame->payload.size()));
    OnUbx(frame->messageClass, frame->messageId, frame->payload);
}

void CUbloxSim::OnUbx(std::uint8_t messageClass, std::uint8_t messageId, std::string_view payload) {
    if (messageClass == kUbxClassCfg) {
        OnCfg(messageId, payload);
        return;
    }
    if (!payload.empty()) {
        return;  // AID-INI and other input without an answer
    }
    // Polls.
    const std::uint16_t key = UbxKey(messageClass, messageId);
    if (key == UbxKey(kUbxClassMon, 0x04)) {
        SendUbx(MonVer());
        return;
    }
    if (!lastEpoch) {
        return;  // nothing measured yet
    }
    if (key == UbxKey(kUbxClassAid, 0x02)) {
        SendUbx(AidHui(*lastEpoch));
        return;
    }
    SendUbx(UbxPeriodicMessage(key, *lastEpoch, survey));
}

void CUbloxSim::OnCfg(std::uint8_t messageId, std::string_view payload) {
    bool accepted = false;
    switch (messageId) {
        case 0x00:
            accepted = CfgPrt(payload);
            break;
        case 0x01:
            accepted = CfgMsg(payload);
            break;
        case 0x04:
            CfgRst(payload);
            return;  // a reset is not acknowledged
        case 0x09:
            accepted = CfgCfg(payload);
            break;
        case 0x13:
            accepted = CfgBlock(messageId, payload, config.antenna, 4);
            break;
        case 0x24:
            accepted = CfgBlock(messageId, payload, config.nav5, 36);
            break;
        case 0x31:
            // Only time pulse 0 is modelled; the poll may name it, a setting
            // of time pulse 1 is taken and has no effect.
            if (payload.size() == 1) {
                accepted = payload[0] == 0 && CfgBlock(messageId, {}, config.tp5, 32);
            } else if (payload.size() == 32 && payload[0] != 0) {
                accepted = true;
            } else {
                accepted = CfgBlock(messageId, payload, config.tp5, 32);
            }
            break;
        case 0x3D:
            accepted = CfgTmode2(payload);
            break;
        case 0x3E: {
            // Header and blocks of 8 bytes, as many as the header says.
            const std::size_t blocks = CUbxReader(payload).U1(3);
            accepted = payload.empty() || (payload.size() >= 4 && payload.size() == 4 + 8 * blocks);
            if (accepted) {
                accepted = CfgBlock(messageId, payload, config.gnss, payload.size());
            }
            break;
        }
        default:
            // CFG-TP and CFG-TMODE belong to older timing receivers and are
            // refused like any identity this receiver does not know.
            accepted = !payload.empty() && std::find(kUnmodelledCfg.begin(), kUnmodelledCfg.end(),
                                                     messageId) != kUnmodelledCfg.end();
            break;
    }
    SendUbx(UbxAck(kUbxClassCfg, messageId, accepted));
}

bool CUbloxSim::CfgBlock(std::uint8_t messageId, std::string_view payload, std::string& block,
                         std::size_t size) {
    if (payload.empty()) {
        SendUbx(UbxFrameOf(kUbxClassCfg, messageId, block));
        return true;
    }
    if (payload.size() != size) {
        return false;
    }
    block.assign(payload);
    return true;
}

bool CUbloxSim::CfgPrt(std::string_view payload) {
    const CUbxReader p(payload);
    if (payload.size() <= 1) {
        const std::uint8_t port = payload.empty() ? kUart1 : p.U1(0);
        CUbxPayload reply;
        reply.U1(port).U1(0).U2(0);
        if (port == kUart1) {
            reply.U4(config.portMode).U4(static_cast<std::uint32_t>(config.baudRate));
        } else {
            reply.U4(0).U4(0);
        }
        reply.U2(config.inProto).U2(config.outProto).U2(0).U2(0);
        SendUbx(UbxFrameOf(kUbxClassCfg, 0x00, reply.Data()));
        return true;
    }
    if (payload.size() != 20) {
        return false;
    }
    if (p.U1(0) != kUart1) {
        return true;  // other ports exist but carry nothing here
    }
    const std::uint32_t baud = p.U4(8);
    if (baud < kLowestRate || baud > kHighestRate) {
        return false;
    }
    config.portMode = p.U4(4);
    config.inProto = p.U2(12);
    config.outProto = p.U2(14);
    config.baudRate = static_cast<std::int32_t>(baud);
    if (config.baudRate != Rate()) {
        ChangeRateAfterOutput(config.baudRate);  // the acknowledgement still leaves at the old rate
    }
    return true;
}

bool CUbloxSim::CfgMsg(std::string_view payload) {
    const CUbxReader p(payload);
    const std::uint16_t key = UbxKey(p.U1(0), p.U1(1));
    switch (payload.size()) {
        case 2: {
            const auto it = config.rates.find(key);
            CUbxPayload reply;
            reply.U1(p.U1(0)).U1(p.U1(1)).U1(0).U1(it == config.rates.end() ? 0 : it->second);
            reply.Zeros(4);
            SendUbx(UbxFrameOf(kUbxClassCfg, 0x01, reply.Data()));
            return true;
        }
        case 3:
            config.rates[key] = p.U1(2);
            return true;
        case 8:
            config.rates[key] = p.U1(2 + kUart1);  // the rates of the six ports: UART 1
            return true;
        default:
            return false;
    }
}

bool CUbloxSim::CfgCfg(std::string_view payload) {
    if (payload.size() != 12 && payload.size() != 13) {
        return false;
    }
    const CUbxReader p(payload);
    // The whole configuration counts as one section here: any bit of a mask
    // acts on all of it.
    if (p.U4(0) != 0) {
        saved = PowerUpConfig(StartRate(), startFormat);
    }
    if (p.U4(4) != 0) {
        saved = config;
    }
    if (p.U4(8) != 0) {
        ApplyConfig(saved);
    }
    return true;
}

void CUbloxSim::ApplyConfig(const UbloxConfig& next) {
    const std::uint8_t oldMode = CUbxReader(config.tmode2).U1(0);
    config = next;
    if (config.baudRate != Rate()) {
        ChangeRateAfterOutput(config.baudRate);
    }
    if (CUbxReader(config.tmode2).U1(0) != oldMode) {
        (void)CfgTmode2(config.tmode2);
    }
}

void CUbloxSim::CfgRst(std::string_view payload) {
    if (payload.size() != 4) {
        return;
    }
    const CUbxReader p(payload);
    const std::uint16_t navBbrMask = p.U2(0);
    const std::uint8_t resetMode = p.U1(2);
    const std::int32_t startS = navBbrMask == 0        ? kHotStartS
                                : navBbrMask == 0xFFFF ? kColdStartS
                                                       : kWarmStartS;
    switch (resetMode) {
        case 0x00:  // hardware reset at once
        case 0x01:  // controlled software reset
        case 0x04:  // hardware reset after shutdown
            // The receiver starts again from its saved configuration;
            // whatever it had not sent yet is lost.
            ChangeRateNow(saved.baudRate);
            config = saved;
            survey = {};
            (void)CfgTmode2(config.tmode2);
            StartNavigation(startS);
            break;
        case 0x02:  // GNSS only
            StartNavigation(startS);
            break;
        case 0x08:
            gnssStopped = true;
            break;
        case 0x09:
            gnssStopped = false;
            break;
        default:
            break;
    }
}

void CUbloxSim::StartNavigation(std::int32_t delayS) {
    navigationDelayS = delayS;
    gnssStopped = false;
    if (delayS >= kColdStartS) {
        timeKnown = false;
    }
}

bool CUbloxSim::CfgTmode2(std::string_view payload) {
    if (payload.empty()) {
        SendUbx(UbxFrameOf(kUbxClassCfg, 0x3D, config.tmode2));
        return true;
    }
    if (payload.size() != 28) {
        return false;
    }
    config.tmode2.assign(payload);
    const std::uint8_t mode = CUbxReader(payload).U1(0);
    survey = {};
    survey.active = mode == kTimeModeSurvey;
    return mode <= kTimeModeFixed;
}

// ------------------------------------------------------------ output

void CUbloxSim::SendUbx(std::string_view frame) {
    if ((config.outProto & kProtoUbx) != 0 && !frame.empty()) {
        Send(frame);
    }
}

bool CUbloxSim::Due(std::uint16_t key, std::uint64_t count) const {
    const auto it = config.rates.find(key);
    return it != config.rates.end() && it->second != 0 && count % it->second == 0;
}

UbloxEpoch CUbloxSim::MakeEpoch(const SimSecond& time) {
    const bool navigating = navigationDelayS == 0 && !gnssStopped;
    UbloxEpoch epoch;
    epoch.nav = EpochOfSky(Sky(), time, navigating);
    epoch.heightHaeM = Sky().HeightHaeM();
    if (epoch.nav.used > 0) {
        timeKnown = true;
    }
    epoch.timeValid = timeKnown;
    const std::uint8_t mode = CUbxReader(config.tmode2).U1(0);
    const bool holding = mode == kTimeModeFixed || (mode == kTimeModeSurvey && survey.valid);
    if (holding) {
        // Position hold: time from a single satellite.
        epoch.gpsFix = epoch.nav.used >= 1 ? 5 : 0;
        epoch.nav.fix = epoch.gpsFix != 0;
        if (epoch.nav.fix) {
            epoch.nav.dops = DopsForSatellites(std::max(epoch.nav.used, 4));
        }
    } else {
        epoch.gpsFix = epoch.nav.fix ? 3 : 0;
    }
    epoch.msss = msSinceStart;
    // Drawn still, so that the other noise values stay as they were; the
    // reported value is the next pulse's own (shared with simulated
    // counters).
    std::uniform_int_distribution<std::int32_t> qErr(-kQErrLimitPs, kQErrLimitPs);
    (void)qErr(random);
    epoch.qErrPs = SimSawtoothPs(sawtoothSeed, time.edgeUtc + 1, kUbloxSawtoothLimitPs);
    const bool supervised = (CUbxReader(config.antenna).U2(0) & 0x01U) != 0;
    epoch.antennaStatus = !supervised ? 1 : Sky().AntennaFault() ? 4 : 2;
    epoch.timePulseUtc = (Tp5Flags() & kTp5GridUtc) != 0;
    return epoch;
}

void CUbloxSim::AdvanceSurvey(const UbloxEpoch& epoch) {
    if (!survey.active) {
        return;
    }
    const CUbxReader tmode(config.tmode2);
    ++survey.durationS;
    if (epoch.gpsFix == 3) {
        ++survey.observations;
        const EcefCm site = EcefOf(Sky().Scenario().latitudeDeg, Sky().Scenario().longitudeDeg,
                                   Sky().Scenario().heightHaeM);
        survey.meanXCm = site.x;
        survey.meanYCm = site.y;
        survey.meanZCm = site.z;
        // The mean's standard deviation falls with the square root of the
        // observations, from 20 m for one.
        const double sigmaMm = 20000.0 / std::sqrt(static_cast<double>(survey.observations));
        survey.meanVarianceMm2 = static_cast<std::uint32_t>(sigmaMm * sigmaMm);
        const std::int32_t shortened = Sky().Scenario().surveySeconds;
        bool longEnough = survey.durationS >= tmode.U4(20);
        bool accurate = sigmaMm * 10.0 <= static_cast<double>(tmode.U4(24));
        if (shortened > 0) {
            longEnough = survey.durationS >= static_cast<std::uint32_t>(shortened);
            accurate = true;
        }
        if (longEnough && accurate) {
            survey.active = false;
            survey.valid = true;
        }
    }
}

void CUbloxSim::EmitSecond(const SimSecond& time) {
    if (navigationDelayS > 0) {
        --navigationDelayS;
    }
    const UbloxEpoch epoch = MakeEpoch(time);
    AdvanceSurvey(epoch);
    lastEpoch = epoch;
    for (const std::uint16_t key : kUbxOutputOrder) {
        if (Due(key, epochCount)) {
            SendUbx(UbxPeriodicMessage(key, epoch, survey));
        }
    }
    EmitNmea(epoch, epochCount);
    ++epochCount;
    msSinceStart += 1000;
}

void CUbloxSim::EmitNmea(const UbloxEpoch& epoch, std::uint64_t count) {
    if ((config.outProto & kProtoNmea) == 0) {
        return;
    }
    if (epoch.antennaStatus != lastAntennaStatus) {
        lastAntennaStatus = epoch.antennaStatus;
        Send(TxtSentence(epoch.antennaStatus == 4   ? "ANTSTATUS=OPEN"
                         : epoch.antennaStatus == 2 ? "ANTSTATUS=OK"
                                                    : "ANTSTATUS=DONTKNOW"));
    }
    for (const std::uint8_t id : kNmeaOutputOrder) {
        if (!Due(UbxKey(kUbxClassNmea, id), count)) {
            continue;
        }
        switch (id) {
            case kRmc:
                Send(RmcSentence(epoch.nav));
                break;
            case kVtg:
                Send(VtgSentence(epoch.nav));
                break;
            case kGga:
                Send(GgaSentence(epoch.nav));
                break;
            case kGsa:
                Send(GsaSentence(epoch.nav));
                break;
            case kGsv:
                Send(GsvSentences(epoch.nav));
                break;
            case kGll:
                Send(GllSentence(epoch.nav));
                break;
            case kZda:
                Send(ZdaSentence(epoch.nav));
                break;
            default:
                break;
        }
    }
}

void CUbloxSim::ResetToPowerUp() {
    config = PowerUpConfig(StartRate(), startFormat);
    saved = config;
    framer.Reset();
    navigationDelayS = 0;
    gnssStopped = false;
    timeKnown = false;
    epochCount = 0;
    msSinceStart = 0;
    survey = {};
    lastEpoch.reset();
    lastAntennaStatus = 0;
}

}  // namespace

std::unique_ptr<ISimReceiver> MakeUbloxSim(std::int32_t rate, SimFormat format,
                                           const SimScenario& scenario) {
    return std::make_unique<CUbloxSim>(rate > 0 ? rate : kDefaultRate, format, scenario);
}

}  // namespace horalux::sim
