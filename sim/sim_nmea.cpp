// The simulated NMEA receivers: a Garmin GPS 18x-like receiver with its
// proprietary output control, configuration and initialisation sentences,
// and a generic receiver that sends the standard sentences and ignores
// every command.
#include "sim/sim_nmea.h"

#include <array>
#include <charconv>
#include <span>

#include "link/framers.h"
#include "sim/sim_nmea_parts.h"

namespace horalux::sim {
namespace {

constexpr std::int32_t kDefaultRate = 4800;

// The fields of a sentence after its head ("$PGRMO,GPGGA,1" gives "GPGGA",
// "1"); an empty list when the sentence has no comma.
std::vector<std::string> FieldsAfterHead(std::string_view sentence) {
    std::vector<std::string> fields;
    std::size_t comma = sentence.find(',');
    while (comma != std::string_view::npos) {
        const std::size_t next = sentence.find(',', comma + 1);
        fields.emplace_back(sentence.substr(
            comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1));
        comma = next;
    }
    return fields;
}

std::string HeadOf(std::string_view sentence) {
    return std::string(sentence.substr(1, sentence.find(',') - 1));
}

std::string Joined(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) {
        text += ",";
        text += field;
    }
    return text;
}

// The receivers whose input is NMEA lines.
class CNmeaInputSim : public CSimReceiverFrame, private IMessageSink {
  protected:
    using CSimReceiverFrame::CSimReceiverFrame;

    // One received sentence ("$" and body, checksum removed).
    virtual void OnSentence(std::string_view sentence) = 0;
    void ResetInput() { framer.Reset(); }

  private:
    void ReceiveBytes(std::string_view bytes) override {
        framer.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    *this);
    }
    void OnFramedMessage(std::string message) override {
        // Lines that failed their checksum come as empty texts; anything
        // that is not a sentence is noise on the line.
        if (message.size() < 2 || message[0] != '$') {
            return;
        }
        Record(PrintableCommand(message));
        OnSentence(message);
    }

    CAsciiLineFramer framer;
};

// ------------------------------------------------------------ generic NMEA

class CGenericNmeaSim final : public CNmeaInputSim {
  public:
    CGenericNmeaSim(std::int32_t rate, const SimScenario& scenario)
        : CNmeaInputSim(rate, scenario) {}

    [[nodiscard]] std::string_view Name() const override { return "NMEA"; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED generic NMEA 0183 receiver, GGA RMC GSA GSV ZDA";
    }
    [[nodiscard]] SimFormat Format() const override { return SimFormat::Nmea; }
    [[nodiscard]] bool PpsOn() const override { return !Sky().Silent() && Sky().HasFix(); }

  private:
    void OnSentence(std::string_view /*sentence*/) override {}
    void EmitSecond(const SimSecond& time) override {
        const SimNmeaEpoch epoch = EpochOfSky(Sky(), time, true);
        Send(GgaSentence(epoch));
        Send(RmcSentence(epoch));
        Send(GsaSentence(epoch));
        Send(GsvSentences(epoch));
        Send(ZdaSentence(epoch));
    }
    void ResetToPowerUp() override { ResetInput(); }
};

// ------------------------------------------------------------ Garmin

// The sentences a Garmin receiver can send, in the order it sends them
// within a second, with the "$PGRMO" name of each.
enum GarminSentence : std::size_t {
    kRmc,
    kGga,
    kGsa,
    kGsv,
    kPgrme,
    kGll,
    kVtg,
    kPgrmf,
    kPgrmt,
    kSentenceCount
};
constexpr std::array<std::string_view, kSentenceCount> kSentenceNames = {
    "GPRMC", "GPGGA", "GPGSA", "GPGSV", "PGRME", "GPGLL", "GPVTG", "PGRMF", "PGRMT"};
// On at power-up (the factory defaults).
constexpr std::array<bool, kSentenceCount> kPowerUpOutputs = {true,  true,  true,  true, true,
                                                              false, false, false, true};

// "$PGRMC" fields: fix mode, altitude, earth datum index, semi-major axis,
// inverse flattening, delta X, Y, Z, differential mode, NMEA baud rate code,
// velocity filter, PPS mode, PPS pulse length code, dead reckoning time.
constexpr std::size_t kConfigFields = 14;
constexpr std::size_t kBaudField = 9;
constexpr std::size_t kPpsModeField = 11;
constexpr std::array<std::string_view, kConfigFields> kPowerUpConfig = {
    "A", "0", "100", "", "", "", "", "", "A", "", "1", "2", "4", "30"};

// The NMEA baud rate codes of "$PGRMC".
struct BaudCode {
    char code;
    std::int32_t rate;
};
constexpr std::array<BaudCode, 8> kBaudCodes = {{{'1', 1200},
                                                 {'2', 2400},
                                                 {'3', 4800},
                                                 {'4', 9600},
                                                 {'5', 19200},
                                                 {'6', 300},
                                                 {'7', 600},
                                                 {'8', 38400}}};

std::string BaudCodeOf(std::int32_t rate) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.rate == rate) {
            return std::string(1, entry.code);
        }
    }
    return {};
}

std::optional<std::int32_t> RateOfBaudCode(std::string_view code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (code.size() == 1 && code[0] == entry.code) {
            return entry.rate;
        }
    }
    return std::nullopt;
}

class CGarminSim final : public CNmeaInputSim {
  public:
    CGarminSim(std::int32_t rate, const SimScenario& scenario) : CNmeaInputSim(rate, scenario) {
        ResetSettings();
    }

    [[nodiscard]] std::string_view Name() const override { return "Garmin"; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED Garmin GPS 18x LVC, 12 ch, NMEA 0183";
    }
    [[nodiscard]] SimFormat Format() const override { return SimFormat::Nmea; }
    [[nodiscard]] bool PpsOn() const override {
        return !Sky().Silent() && Sky().HasFix() && config[kPpsModeField] == "2";
    }

  private:
    void OnSentence(std::string_view sentence) override;
    void EmitSecond(const SimSecond& time) override;
    void ResetToPowerUp() override {
        ResetInput();
        ResetSettings();
    }
    void ResetSettings();

    void OutputControl(const std::vector<std::string>& fields);
    void Configure(const std::vector<std::string>& fields);
    void Initialise(const std::vector<std::string>& fields);
    // The configuration with the baud rate code of rate.
    [[nodiscard]] std::string ConfigSentence(std::int32_t rate) const;
    [[nodiscard]] std::string StatusSentence(const SimNmeaEpoch& epoch) const;
    [[nodiscard]] static std::string ErrorSentence(const SimNmeaEpoch& epoch);
    [[nodiscard]] static std::string FixDataSentence(const SimNmeaEpoch& epoch);

    std::array<bool, kSentenceCount> outputs{};
    std::array<std::string, kConfigFields> config;
    std::vector<std::string> initialisation;
    bool statusDue = true;  // "$PGRMT" goes out at the next second
};

void CGarminSim::ResetSettings() {
    outputs = kPowerUpOutputs;
    for (std::size_t i = 0; i < kConfigFields; ++i) {
        config[i] = kPowerUpConfig[i];
    }
    initialisation.clear();
    statusDue = true;
}

void CGarminSim::OnSentence(std::string_view sentence) {
    const std::string head = HeadOf(sentence);
    const std::vector<std::string> fields = FieldsAfterHead(sentence);
    if (head == "PGRMO") {
        OutputControl(fields);
    } else if (head == "PGRMC") {
        Configure(fields);
    } else if (head == "PGRMCE") {
        Send(ConfigSentence(Rate()));
    } else if (head == "PGRMI") {
        Initialise(fields);
    }
    // Anything else is not for this receiver and is ignored.
}

// "$PGRMO,<sentence>,<mode>": 0 off, 1 on, 2 every sentence off, 3 every
// sentence on, 4 the factory outputs. The receiver echoes what it did.
void CGarminSim::OutputControl(const std::vector<std::string>& fields) {
    if (fields.size() < 2 || fields[1].size() != 1) {
        return;
    }
    const std::string& name = fields[0];
    switch (fields[1][0]) {
        case '0':
        case '1': {
            std::size_t index = 0;
            while (index < kSentenceCount && kSentenceNames[index] != name) {
                ++index;
            }
            if (index == kSentenceCount) {
                return;  // a sentence this receiver cannot send
            }
            outputs[index] = fields[1][0] == '1';
            if (index == kPgrmt && outputs[index]) {
                statusDue = true;
            }
            break;
        }
        case '2':
            outputs.fill(false);
            break;
        case '3':
            outputs.fill(true);
            statusDue = true;
            break;
        case '4':
            outputs = kPowerUpOutputs;
            statusDue = true;
            break;
        default:
            return;
    }
    Send(NmeaSentence("PGRMO," + name + "," + fields[1]));
}

// "$PGRMC,...": every field given replaces the receiver's; empty fields
// keep it. The reply is the whole configuration; a new baud rate takes
// effect once the reply has left.
void CGarminSim::Configure(const std::vector<std::string>& fields) {
    std::optional<std::int32_t> newRate;
    for (std::size_t i = 0; i < std::min(fields.size(), kConfigFields); ++i) {
        if (fields[i].empty()) {
            continue;
        }
        if (i == kBaudField) {
            newRate = RateOfBaudCode(fields[i]);
            continue;
        }
        config[i] = fields[i];
    }
    Send(ConfigSentence(newRate.value_or(Rate())));
    if (newRate && *newRate != Rate()) {
        ChangeRateAfterOutput(*newRate);
    }
}

// "$PGRMI,<lat>,<N/S>,<lon>,<E/W>,<ddmmyy>,<hhmmss>,<A/R>": the position and
// time to start from; echoed as stored.
void CGarminSim::Initialise(const std::vector<std::string>& fields) {
    initialisation = fields;
    Send(NmeaSentence("PGRMI" + Joined(initialisation)));
}

std::string CGarminSim::ConfigSentence(std::int32_t rate) const {
    std::vector<std::string> fields(config.begin(), config.end());
    fields[kBaudField] = BaudCodeOf(rate);
    return NmeaSentence("PGRMC" + Joined(fields));
}

std::string CGarminSim::StatusSentence(const SimNmeaEpoch& epoch) const {
    // Product and software version, ROM checksum, receiver failure, stored
    // data, clock, oscillator, data collection, temperature, configuration.
    const bool collecting = epoch.used > 0;
    return NmeaSentence(std::string("PGRMT,GPS 18x LVC SIMULATED 3.70,P,P,R,R,P,") +
                        (collecting ? "C" : "") + ",31,R");
}

std::string CGarminSim::ErrorSentence(const SimNmeaEpoch& epoch) {
    if (!epoch.fix) {
        return NmeaSentence("PGRME,,M,,M,,M");
    }
    // Estimated horizontal, vertical and spherical position errors, m.
    const double hpe = epoch.dops.hdop * 4.0;
    const double vpe = epoch.dops.vdop * 5.0;
    const auto text = [](double metres) {
        char buffer[32];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, metres, std::chars_format::fixed, 1);
        return std::string(buffer, result.ptr);
    };
    return NmeaSentence("PGRME," + text(hpe) + ",M," + text(vpe) + ",M," +
                        text(std::sqrt(hpe * hpe + vpe * vpe)) + ",M");
}

std::string CGarminSim::FixDataSentence(const SimNmeaEpoch& epoch) {
    // GPS week, seconds of week, date, time, leap seconds, position, mode,
    // fix type (0 none, 2 3-D), speed km/h, course, PDOP, TDOP.
    const SimSecond& t = epoch.time;
    const CalendarFields& utc = t.utc;
    const auto two = [](int value) {
        return std::string(1, static_cast<char>('0' + value / 10)) +
               static_cast<char>('0' + value % 10);
    };
    std::string body = "PGRMF," + std::to_string(t.GpsWeek()) + "," +
                       std::to_string(t.gpsSeconds % kSecondsPerWeek) + "," + two(utc.day) +
                       two(utc.month) + two(utc.year % 100) + "," + two(utc.hour) +
                       two(utc.minute) + two(utc.second) + "," + std::to_string(t.leapSeconds);
    if (epoch.fix) {
        body += "," + NmeaLatitude(epoch.latitudeDeg) + "," + NmeaLongitude(epoch.longitudeDeg) +
                ",A,2,0,0," + std::to_string(static_cast<int>(epoch.dops.pdop + 0.5)) + "," +
                std::to_string(static_cast<int>(epoch.dops.tdop + 0.5));
    } else {
        body += ",,,,,A,0,,,,";
    }
    return NmeaSentence(body);
}

void CGarminSim::EmitSecond(const SimSecond& time) {
    const SimNmeaEpoch epoch = EpochOfSky(Sky(), time, true);
    if (time.utc.second == 0) {
        statusDue = true;  // the status sentence goes out once a minute
    }
    for (std::size_t i = 0; i < kSentenceCount; ++i) {
        if (!outputs[i]) {
            continue;
        }
        switch (static_cast<GarminSentence>(i)) {
            case kRmc:
                Send(RmcSentence(epoch));
                break;
            case kGga:
                Send(GgaSentence(epoch));
                break;
            case kGsa:
                Send(GsaSentence(epoch));
                break;
            case kGsv:
                Send(GsvSentences(epoch));
                break;
            case kPgrme:
                Send(ErrorSentence(epoch));
                break;
            case kGll:
                Send(GllSentence(epoch));
                break;
            case kVtg:
                Send(VtgSentence(epoch));
                break;
            case kPgrmf:
                Send(FixDataSentence(epoch));
                break;
            case kPgrmt:
                if (statusDue) {
                    Send(StatusSentence(epoch));
                }
                break;
            case kSentenceCount:
                break;
        }
    }
    statusDue = false;
}

}  // namespace

std::unique_ptr<ISimReceiver> MakeGarminSim(std::int32_t rate, const SimScenario& scenario) {
    return std::make_unique<CGarminSim>(rate > 0 ? rate : kDefaultRate, scenario);
}

std::unique_ptr<ISimReceiver> MakeGenericNmeaSim(std::int32_t rate, const SimScenario& scenario) {
    return std::make_unique<CGenericNmeaSim>(rate > 0 ? rate : kDefaultRate, scenario);
}

}  // namespace horalux::sim
