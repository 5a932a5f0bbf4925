// The receiver settings commands: see receiver_commands.h.

#include "receiver/receiver_commands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/gps_time.h"
#include "protocols/oncore/oncore_models.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;

// Nanosecond scales used by PpsOffsetNs and by the epoch-offset split in BuildTimingSettings.
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;

// Appends integers and floating-point values to a command text, one byte per
// char. Signed values are passed as their two's complement bit pattern.
class CBytes {
  public:
    // Starting from a command identifier such as "@@Aa" lets each builder chain its fields
    // straight after it.
    explicit CBytes(std::string_view start = {}) : text(start) {}

    // Only the low byte is kept, which lets the wider appenders pass shifted values without
    // masking them first.
    CBytes& U8(std::uint32_t value) {
        text.push_back(static_cast<char>(value & 0xFFU));
        return *this;
    }
    // Big-endian forms for the "@@" commands: Be16(0x1234) appends 0x12 then 0x34.
    CBytes& Be16(std::uint32_t value) { return U8(value >> 8).U8(value); }
    CBytes& Be32(std::uint32_t value) { return Be16(value >> 16).Be16(value); }
    // Little-endian forms for the CmcCommand and UbxCommand payloads: Le16(0x1234) appends 0x34
    // then 0x12.
    CBytes& Le16(std::uint32_t value) { return U8(value).U8(value >> 8); }
    CBytes& Le32(std::uint32_t value) { return Le16(value).Le16(value >> 16); }
    CBytes& Le64(std::uint64_t value) {
        return Le32(static_cast<std::uint32_t>(value & 0xFFFFFFFFU))
            .Le32(static_cast<std::uint32_t>(value >> 32));
    }
    // The IEEE bit pattern is taken with bit_cast and written little-endian like any other 32- or
    // 64-bit word.
    CBytes& LeFloat(float value) { return Le32(std::bit_cast<std::uint32_t>(value)); }
    CBytes& LeDouble(double value) { return Le64(std::bit_cast<std::uint64_t>(value)); }
    CBytes& Text(std::string_view value) {
        text += value;
        return *this;
    }
    CBytes& Fill(std::size_t count, std::uint8_t value) {
        text.append(count, static_cast<char>(value));
        return *this;
    }
    [[nodiscard]] const std::string& Str() const { return text; }

  private:
    std::string text;
};

// Reinterprets signed values as the unsigned pattern CBytes takes; the int64 overload keeps only
// the low 32 bits, so -1 becomes 0xFFFFFFFF.
std::uint32_t Bits(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
std::uint32_t Bits(std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFU);
}

// trunc toward zero, saturating at the int32 limits; NaN gives 0.
std::int32_t TruncInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The limits are compared in double before the cast, so 3e9 saturates to 2147483647 instead of
    // overflowing the conversion.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Degrees to radians for the CMC commands. Exact: the 3.1415926 / 180
// once used here put a held position up to 0.3 m off at 180 degrees.
constexpr double kCmcRadiansPerDegree = std::numbers::pi / 180.0;

// A CMC command: SOH, identity, its complement, payload length, payload.
std::string CmcCommand(std::uint8_t identity, std::string_view payload) {
    CBytes out;
    // The third byte is the complement of the identity, low byte only: identity 0x50 gives 0xAF.
    out.U8(0x01).U8(identity).U8(~static_cast<std::uint32_t>(identity));
    // The payload length takes a single byte ahead of the payload text.
    out.U8(static_cast<std::uint32_t>(payload.size())).Text(payload);
    return out.Str();
}

// Nothing is sent here: each helper appends a step of its kind to the plan, which the caller runs
// in order; only Pause carries a duration, the others carry bytes and a zero duration.
void Send(CommandPlan& plan, std::string bytes) {
    plan.steps.push_back({CommandStepKind::Send, std::move(bytes), milliseconds{0}});
}
void SendAndWait(CommandPlan& plan, std::string bytes) {
    plan.steps.push_back({CommandStepKind::SendAndWait, std::move(bytes), milliseconds{0}});
}
void Pause(CommandPlan& plan, milliseconds pause) {
    plan.steps.push_back({CommandStepKind::Pause, {}, pause});
}
// A Motorola command with one parameter byte.
std::string Motorola(std::string_view id, std::uint32_t value) {
    // For example Motorola("@@AP", 1) gives the four identifier characters followed by byte 0x01.
    return CBytes(id).U8(value).Str();
}

template <typename T>
void Override(std::optional<T>& into, const std::optional<T>& later) {
    // An empty later optional leaves the earlier value in place.
    if (later) {
        into = later;
    }
}
void Override(DescriptionEdit& into, DescriptionEdit later) {
    // Keep means no change was asked for, so only Add or Remove replace an earlier edit.
    if (later != DescriptionEdit::Keep) {
        into = later;
    }
}

// Later changes override earlier ones.
void MergeChanges(ApplyChanges& into, const ApplyChanges& later) {
    Override(into.rxChannels, later.rxChannels);
    Override(into.pvt6Suffix, later.pvt6Suffix);
    Override(into.localTimeSuffix, later.localTimeSuffix);
    Override(into.ppsCutOption, later.ppsCutOption);
    Override(into.ppsLengthApplied, later.ppsLengthApplied);
    Override(into.traim, later.traim);
    // This flag is not optional, so it is ORed: once any merged plan asks for the next T-RAIM
    // status, it stays set.
    into.showNextTraimStatus = into.showNextTraimStatus || later.showNextTraimStatus;
    Override(into.epochOffsetMs, later.epochOffsetMs);
    Override(into.ppsOffsetNs, later.ppsOffsetNs);
    Override(into.cableDelayNs, later.cableDelayNs);
    Override(into.gpsMode, later.gpsMode);
    Override(into.fixDimension, later.fixDimension);
}

// The appended plan's steps run after the existing ones, and its changes win over earlier ones
// through MergeChanges.
void Append(CommandPlan& plan, CommandPlan&& more) {
    for (CommandStep& step : more.steps) {
        plan.steps.push_back(std::move(step));
    }
    MergeChanges(plan.changes, more.changes);
}

bool IsConstellationGroup(std::int32_t model) {
    // Only SsrM8F and SsrM8T take the constellation command and the older receivers' options in
    // MotorolaModeSettings.
    return model == ModelCode(ReceiverModel::SsrM8F) || model == ModelCode(ReceiverModel::SsrM8T);
}

// Models whose 1PPS time offset command carries the whole offset, with the
// epoch offset zero.
bool IsFullOffsetGroup(std::int32_t model) {
    // The int code is cast to ReceiverModel; a code matching none of the listed enumerators falls
    // to default and gives false.
    switch (static_cast<ReceiverModel>(model)) {
        case ReceiverModel::M12:
        case ReceiverModel::M12Plus:
        case ReceiverModel::M12M:
        case ReceiverModel::Ut:
        case ReceiverModel::UtPlus:
        case ReceiverModel::CnxtNvmn:
        case ReceiverModel::Signav:
        case ReceiverModel::TxOncore:
        case ReceiverModel::Ssr6Tf:
        case ReceiverModel::Ssr6Tr:
        case ReceiverModel::SsrM8F:
        case ReceiverModel::SsrM8T:
            return true;
        default:
            return false;
    }
}

bool IsCmcModel(std::int32_t model) {
    return model == ModelCode(ReceiverModel::CmcSuperstar) ||
           model == ModelCode(ReceiverModel::CmcAllstar);
}

bool IsUblox(InterfaceMode mode) {
    return mode == InterfaceMode::UbloxUbx || mode == InterfaceMode::UbloxNmea;
}

bool ShortPulse(const GpsRxSettings& settings) {
    // ppsDuration 1 selects the short pulse in every builder here.
    return settings.ppsDuration == 1;
}

std::uint8_t PulseModeOption(const GpsRxSettings& settings) {
    // pulseMode 1 gives option 1 and any other value 0; UbloxModeSettings compares this against
    // the applied in.ppsCutOption.
    return settings.pulseMode == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- u-blox aids

// UBX AID-INI (class 0x0B, identity 0x01), 48 payload bytes as the receiver's
// protocol lays them out: ecefXOrLat, ecefYOrLon, ecefZOrAlt (I4), posAcc
// (U4), tmCfg (X2), wn (U2), tow ms (U4), towNs (I4), tAccMs, tAccNs (U4),
// clkDOrFreq (I4), clkDAcc (U4), flags (X4).
struct AidIni {
    // The zero defaults let each builder fill only its half: BuildReceiverTime sets the week, time
    // of week, accuracy and time flags, BuildReferencePosition the three position fields and
    // position flags.
    std::int32_t xOrLat = 0;
    std::int32_t yOrLon = 0;
    std::int32_t zOrAlt = 0;
    std::uint16_t week = 0;
    std::uint32_t towMs = 0;
    std::uint32_t timeAccuracyNs = 0;
    std::uint32_t flags = 0;
};

// The flags words of the time aid (time valid, time of the time pulse,
// clock frequency given) and of the position aid (position valid, given as
// latitude, longitude and altitude). Without the position bits the receiver
// ignores the position.
constexpr std::uint32_t kAidIniTimeFlags = 0x1A;
constexpr std::uint32_t kAidIniPositionFlags = 0x21;
// GPS epoch 1980-01-06 00:00:00 UTC, seconds since 1970.
constexpr std::int64_t kGpsEpochUtc = 315964800;
constexpr std::int64_t kSecondsPerWeek = 604800;

// Twelve four-byte and two two-byte fields make the 48 payload bytes; the fields AidIni does not
// hold are written as zero so every later field stays at its offset.
std::string AidIniCommand(const AidIni& aid) {
    CBytes payload;
    payload.Le32(Bits(aid.xOrLat)).Le32(Bits(aid.yOrLon)).Le32(Bits(aid.zOrAlt));
    payload.Le32(0);  // posAcc
    payload.Le16(0);  // tmCfg
    payload.Le16(aid.week);
    payload.Le32(aid.towMs);
    payload.Le32(0);  // towNs
    payload.Le32(0);  // tAccMs
    payload.Le32(aid.timeAccuracyNs);
    payload.Le32(0);  // clkDOrFreq
    payload.Le32(0);  // clkDAcc
    payload.Le32(aid.flags);
    return UbxCommand(0x0B, 0x01, payload.Str());
}

// ---------------------------------------------------------------- mode settings

// Motorola binary, steps 1 to 14 in order.
CommandPlan MotorolaModeSettings(const ApplyInputs& in) {
    CommandPlan plan;
    const GpsRxSettings& s = in.settings;
    const std::int32_t model = in.rxModel;

    // 1. Six-channel mode.
    std::int32_t channels = in.rxChannels;
    // With emulatePvt6 set the count is forced to 6 and the description gains its suffix;
    // otherwise it returns to the described count and the suffix is removed; changes is filled
    // only when the count actually differs.
    if (s.emulatePvt6 != 0) {
        if (channels != 6) {
            channels = 6;
            plan.changes.rxChannels = channels;
            plan.changes.pvt6Suffix = DescriptionEdit::Add;
        }
    } else if (channels != in.rxDescribedChannels) {
        channels = in.rxDescribedChannels;
        plan.changes.rxChannels = channels;
        plan.changes.pvt6Suffix = DescriptionEdit::Remove;
    }

    // 2. The receiver's date and time.
    Append(plan, BuildReceiverTime(in));

    // 3, 4. Pulse rate and length.
    plan.changes.ppsCutOption = PulseModeOption(s);
    // The option and length applied here are recorded in changes; UbloxModeSettings later compares
    // the recorded values against the settings to decide whether to resend its time pulse.
    Send(plan, Motorola("@@AP", s.pulseMode == 1 ? 1 : 0));
    plan.changes.ppsLengthApplied = s.ppsDuration;
    Send(plan, Motorola("@@Gc", ShortPulse(s) ? 5 : 1));

    // 5. Elevation mask.
    Send(plan, Motorola("@@Ag", Bits(s.elevationMask)));

    // 6. Position hold / altitude hold.
    if (channels < 12) {
        // Under 12 channels two separate switches are sent, @@At on for gpsMode 2 and @@Av on for
        // gpsMode 1; 12-channel receivers take one @@Gd value with the numbering swapped, 2 for
        // gpsMode 1 and 1 for gpsMode 2.
        Send(plan, Motorola("@@At", s.gpsMode == 2 ? 1 : 0));
        Send(plan, Motorola("@@Av", s.gpsMode == 1 ? 1 : 0));
    } else {
        Send(plan, Motorola("@@Gd", s.gpsMode == 1 ? 2 : (s.gpsMode == 2 ? 1 : 0)));
    }

    // 7. Ionospheric (1) and tropospheric (2) corrections.
    Send(plan, Motorola("@@Aq", (s.ionosphericDelay == 0 ? 1U : 0U) +
                                    (s.troposphericDelay == 0 ? 2U : 0U)));

    // 8. The older receivers' solution options.
    if (channels < 12 || IsConstellationGroup(model)) {
        // positionFixMode 0 sends 1 and satelliteSelection 0 sends 0, any other selection 2;
        // geometry and applicationType go out as their raw low byte.
        Send(plan, Motorola("@@Ar", s.positionFixMode == 0 ? 1 : 0));
        Send(plan, Motorola("@@Ah", s.satelliteSelection == 0 ? 0 : 2));
        Send(plan, Motorola("@@Aj", Bits(s.geometry)));
        Send(plan, Motorola("@@AB", Bits(s.applicationType)));
        Send(plan, Motorola("@@AE", s.alignMessages != 0 ? 1 : 0));
    }

    // 9. Pseudorange correction output.
    Send(plan, Motorola("@@Bh", s.dgpsActivate != 0 ? Bits(s.dgpsRate) : 0U));

    // 10. Satellite ignore list: bit n set ignores satellite n + 1.
    Send(plan, CBytes("@@Am").U8(0).Be32(~s.satEnableMask).Str());

    // 11. Short position message off.
    Send(plan, Motorola("@@Hb", 0));

    // 12. Position message once a second.
    if (channels < 8) {
        // Each channel generation has its own position message: @@Ba and @@Bk below 8 channels,
        // @@Ea with a wait then @@Ek at exactly 8, and @@Ha from 12 up.
        Send(plan, Motorola("@@Ba", 1));
        Send(plan, Motorola("@@Bk", 1));
    } else if (channels == 8) {
        SendAndWait(plan, Motorola("@@Ea", 1));
        Send(plan, Motorola("@@Ek", 1));
    } else if (channels >= 12) {
        Send(plan, Motorola("@@Ha", 1));
    }

    // 13. Constellations.
    if (IsConstellationGroup(model)) {
        std::uint32_t systems = 0;
        systems |= s.satGps != 0 ? 0x01U : 0U;
        systems |= s.satGlonass != 0 ? 0x02U : 0U;
        systems |= s.satGalileo != 0 ? 0x04U : 0U;
        systems |= s.satBeidou != 0 ? 0x08U : 0U;
        systems |= s.satQzss != 0 ? 0x10U : 0U;
        systems |= s.satSbas != 0 ? 0x80U : 0U;
        // An empty selection is replaced by 0x01, the GPS bit, so the command never switches every
        // system off.
        Send(plan, Motorola("@@Sc", systems == 0 ? 0x01U : systems));
    }

    // 14. T-RAIM status: off for every channel-count variant, then the
    // receiver's own one with status output once a second.
    TraimValues traim{0, 0, 10, 1};
    // The variant commands go out with rate 0 before the receiver's own count gets rate 1, and
    // only that last one is waited on; BuildTraimCommand picks @@Bn, @@En or @@Hn from the count.
    Send(plan, BuildTraimCommand(traim, 6));
    Send(plan, BuildTraimCommand(traim, 8));
    Send(plan, BuildTraimCommand(traim, 12));
    traim.rate = 1;
    SendAndWait(plan, BuildTraimCommand(traim, channels));
    // The values sent last are recorded so that AppendTraimTail, starting from in.traim, keeps the
    // rate set here.
    plan.changes.traim = traim;
    plan.changes.showNextTraimStatus = true;
    return plan;
}

CommandPlan GarminModeSettings(const ApplyInputs& in) {
    CommandPlan plan;
    std::string text = "$PGRMC,";
    // gpsMode 0 sends 'A' and every other mode '2', followed by the reference height and fixed
    // remaining fields.
    text += in.settings.gpsMode == 0 ? 'A' : '2';
    text += ',';
    // TruncInt32 drops the fraction toward zero, so 123.9 m is sent as 123 and a NaN height as 0.
    text += std::to_string(TruncInt32(in.reference.heightMslM));
    text += ",100,,,,,,A,,1,2,8,30";
    Send(plan, std::move(text));
    return plan;
}

CommandPlan CmcModeSettings(const ApplyInputs& in) {
    CommandPlan plan;
    const GpsRxSettings& s = in.settings;
    Append(plan, BuildReceiverTime(in));

    // gpsMode 2 sends command 0x50 with the reference height and the latitude and longitude in
    // radians and records dimension 1; every other mode sends the same identity with 24 bytes of
    // 0xFF in place of a position and records 3.
    if (s.gpsMode == 2) {
        CBytes hold("KXVT-N");
        hold.U8(0x01).U8(0x00);
        hold.LeDouble(in.reference.heightHaeM);
        hold.LeDouble(in.reference.latitudeDeg * kCmcRadiansPerDegree);
        hold.LeDouble(in.reference.longitudeDeg * kCmcRadiansPerDegree);
        Send(plan, CmcCommand(0x50, hold.Str()));
        plan.changes.fixDimension = 1;
    } else {
        Send(plan, CmcCommand(0x50, CBytes("KXVT-J17").Fill(24, 0xFF).Str()));
        plan.changes.fixDimension = 3;
    }

    // The tropospheric setting only chooses between identities 0xD4 and 0x54; both carry the
    // access code alone.
    Send(plan, CmcCommand(s.troposphericDelay != 0 ? 0xD4 : 0x54, in.cmcAccessCode));

    CBytes mask;
    // The mask goes out as a float in radians followed by eight zero bytes: 10 degrees sends about
    // 0.1745.
    mask.LeFloat(static_cast<float>(s.elevationMask * kCmcRadiansPerDegree)).Fill(8, 0x00);
    Send(plan, CmcCommand(0x51, mask.Str()));
    return plan;
}

// CFG-NAV5 dynamic platform model of the application type.
std::uint8_t UbxDynamicModel(std::int32_t applicationType) {
    // Application type 2 and any unknown value share model 0.
    switch (applicationType) {
        case 0:  // Air
            return 8;
        case 1:  // Handheld
            return 3;
        case 3:  // Marine
            return 5;
        case 4:  // Static
            return 2;
        default:  // Land and anything else
            return 0;
    }
}

std::string UbxNav5Command(const GpsRxSettings& s) {
    CBytes payload;
    payload.Le16(0x0007);  // apply dynModel, minElev, fixMode
    payload.U8(UbxDynamicModel(s.applicationType));
    payload.U8(3);          // fix mode: automatic 2-D / 3-D
    payload.Fill(8, 0x00);  // fixedAlt, fixedAltVar
    // The field is one unsigned byte, so a negative mask is sent as 0.
    payload.U8(Bits(std::max(s.elevationMask, 0)));
    // Zero padding brings the payload to its 36 bytes: 2 + 1 + 1 + 8 + 1 + 23.
    payload.Fill(23, 0x00);
    return UbxCommand(0x06, 0x24, payload.Str());
}

// CFG-TMODE and CFG-TMODE2: fixed position (time mode 2) at the reference
// location for GPS mode 2, time mode off otherwise.
void AppendUbxTimeMode(CommandPlan& plan, std::int32_t gpsMode, const ReferencePosition& ref) {
    // Both messages are sent in either branch; 28 zero bytes give time mode 0 with no position,
    // which switches the fixed-position mode off.
    if (gpsMode != 2) {
        // GPS mode 1 has no u-blox counterpart: the receiver navigates
        // normally, as in mode 0.
        Send(plan, UbxCommand(0x06, 0x1D, std::string(28, '\0')));
        Send(plan, UbxCommand(0x06, 0x3D, std::string(28, '\0')));
        return;
    }
    // UbxEcefCm gives centimetres truncated to int32, the unit both messages take for their
    // coordinates.
    const EcefCm ecef = UbxEcefCm(ref.latitudeDeg, ref.longitudeDeg, ref.heightHaeM);
    CBytes tmode;
    // CFG-TMODE holds the mode in a four-byte field, while CFG-TMODE2 below packs it into one byte
    // plus a reserved byte and two flag bytes; both payloads come to 28 bytes, matching the zeroed
    // forms.
    tmode.Le32(2).Le32(Bits(ecef.x)).Le32(Bits(ecef.y)).Le32(Bits(ecef.z));
    tmode.Le32(2).Fill(8, 0x00);  // fixedPosVar, survey-in fields
    Send(plan, UbxCommand(0x06, 0x1D, tmode.Str()));

    CBytes tmode2;
    tmode2.U8(2).U8(0).Le16(0);  // time mode, reserved, flags (ECEF)
    tmode2.Le32(Bits(ecef.x)).Le32(Bits(ecef.y)).Le32(Bits(ecef.z));
    tmode2.Le32(2).Fill(8, 0x00);  // fixedPosAcc, survey-in fields
    Send(plan, UbxCommand(0x06, 0x3D, tmode2.Str()));
}

// CFG-GNSS: seven configuration blocks, one per system.
std::string UbxGnssCommand(const GpsRxSettings& s) {
    struct Block {
        std::uint8_t gnssId;
        std::uint8_t reservedChannels;
        std::uint8_t maxChannels;
        bool enabled;
    };
    const std::array<Block, 7> blocks = {{
        {0, 8, 16, s.satGps != 0},      // GPS
        {1, 1, 3, s.satSbas != 0},      // SBAS
        {2, 0, 16, s.satGalileo != 0},  // Galileo
        {3, 8, 16, s.satBeidou != 0},   // BeiDou
        {4, 0, 16, false},              // IMES
        {5, 0, 3, s.satQzss != 0},      // QZSS
        {6, 8, 14, s.satGlonass != 0},  // GLONASS
    }};
    CBytes payload;
    // Four header bytes, the last being the block count, precede the seven eight-byte blocks, 60
    // bytes in all.
    payload.U8(0).U8(0).U8(32).U8(static_cast<std::uint32_t>(blocks.size()));
    for (const Block& b : blocks) {
        payload.U8(b.gnssId).U8(b.reservedChannels).U8(b.maxChannels).U8(0);
        // Only the enable byte depends on the settings; the IMES block is sent disabled whatever
        // the settings hold.
        payload.U8(b.enabled ? 1 : 0).U8(0x00).U8(0x01).U8(0x01);
    }
    return UbxCommand(0x06, 0x3E, payload.Str());
}

CommandPlan UbloxModeSettings(const ApplyInputs& in) {
    CommandPlan plan;
    const GpsRxSettings& s = in.settings;

    Send(plan, UbxNav5Command(s));
    Append(plan, BuildReceiverTime(in));

    // The pulse settings changed: the time pulse is set up again.
    if (PulseModeOption(s) != in.ppsCutOption || s.ppsDuration != in.ppsLengthApplied) {
        plan.changes.ppsCutOption = PulseModeOption(s);
        plan.changes.ppsLengthApplied = s.ppsDuration;
        ApplyInputs timing = in;
        timing.ppsCutOption = PulseModeOption(s);
        timing.ppsLengthApplied = s.ppsDuration;
        Append(plan, BuildTimingSettings(timing));
    }

    // A receiver that is surveying its position runs in timing mode.
    std::int32_t gpsMode = s.gpsMode;
    // navigationState 2 forces timing mode for this plan and records gpsMode 2 in changes so the
    // stored setting follows.
    if (in.navigationState == 2) {
        gpsMode = 2;
        plan.changes.gpsMode = 2;
    }
    AppendUbxTimeMode(plan, gpsMode, in.reference);
    Send(plan, UbxGnssCommand(s));
    return plan;
}

// ---------------------------------------------------------------- timing

// The Motorola T-RAIM tail of the timing settings.
void AppendTraimTail(CommandPlan& plan, const ApplyInputs& in) {
    const bool twelveChannel = IsTwelveChannelGeneration(in.rxModel);
    const bool shortPulse = ShortPulse(in.settings);
    // Without T-RAIM only 12-channel-generation receivers get a pulse control: 1, or 5 for a short
    // pulse, and 2 or 6 when the pulse is conditioned.
    if (!in.hasTraim) {
        if (twelveChannel) {
            const std::uint32_t control =
                in.conditionedPps ? (shortPulse ? 6U : 2U) : (shortPulse ? 5U : 1U);
            Send(plan, Motorola("@@Gc", control));
        }
        return;
    }

    TraimValues traim = in.traim;  // the rate as the mode settings left it
    // The limit is sent in 100 ns units: 2500 tenths of ns, that is 250 ns, gives 2500 / 1000 = 2,
    // and the result is capped at 0xFFFF.
    if (in.traimLimitTenthsNs > 0) {
        // Tenths of ns to units of 100 ns, truncated.
        traim.enable = 1;
        traim.limit = static_cast<std::uint16_t>(
            std::min<std::int64_t>(in.traimLimitTenthsNs / 1000, 0xFFFF));
        // With T-RAIM on, a conditioned pulse uses control 3, or 7 when short; otherwise 1, or 5
        // when short.
        traim.control = in.conditionedPps ? (shortPulse ? 7 : 3) : (shortPulse ? 5 : 1);
    } else {
        traim.enable = 0;
        traim.limit = 10;
        traim.control = 1;
    }
    plan.changes.showNextTraimStatus = true;
    Send(plan, BuildTraimCommand(traim, in.rxChannels));

    if (twelveChannel) {
        Send(plan, Motorola("@@Gc", traim.control));
        Send(plan, Motorola("@@Ge", traim.enable));
        // The @@Gf limit is clamped to 3..10000 before sending, and the clamped value is the one
        // recorded in changes; for more than 8 channels the command above carried only the rate.
        traim.limit = std::clamp<std::uint16_t>(traim.limit, 3, 10000);
        Send(plan, CBytes("@@Gf").Be16(traim.limit).Str());
    }
    plan.changes.traim = traim;
}

std::string UbxTimePulseCommand(const GpsRxSettings& s, std::uint32_t userDelayBits) {
    // pulseMode 1 gives 100 Hz and any other value 1 Hz, written for both the free-running and the
    // locked frequency.
    const std::uint32_t frequencyHz = s.pulseMode == 1 ? 100 : 1;
    CBytes payload;
    payload.U8(0x01).U8(0x01).Fill(6, 0x00);
    payload.Le32(frequencyHz).Le32(frequencyHz);  // free running, locked
    for (int i = 0; i < 2; ++i) {                 // pulse ratio, free and locked
        if (ShortPulse(s)) {
            payload.U8(0x51).U8(0xF7).U8(0x01).U8(0x00);
        } else {
            payload.U8(0x33).U8(0x33).U8(0x33).U8(0x33);
        }
    }
    // The delay is the signed nanosecond value computed in BuildTimingSettings, passed as its bit
    // pattern; the payload totals 32 bytes.
    payload.Le32(userDelayBits);
    payload.U8(0xEF).U8(0x08).U8(0x00).U8(0x00);
    return UbxCommand(0x06, 0x31, payload.Str());
}

// ---------------------------------------------------------------- coordinates

// |degrees| and minutes as "%0<width>d%06.3f" with the minutes rounded to
// thousandths; a minute value that rounds to 60 carries into the degrees.
std::string DegreesMinutesText(double value, int degreeWidth) {
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    value = std::clamp(value, -180.0, 180.0);
    const double whole = std::trunc(value);
    // The small 5e-14 nudge goes in before scaling, so a fraction held just under its decimal
    // value still rounds up at the thousandth.
    const double minutes = (std::fabs(value - whole) + 5e-14) * 60.0;
    auto degrees = static_cast<std::int64_t>(std::fabs(whole));
    auto thousandths = static_cast<std::int64_t>(std::llround(minutes * 1000.0));
    // Rounding can reach a full 60 minutes: 51.99999999 degrees gives 60000 thousandths, so it is
    // written as 52 degrees and 00.000 minutes.
    if (thousandths >= 60000) {
        degrees += 1;
        thousandths -= 60000;
    }
    // The sign is dropped here and shown by the caller's hemisphere letter; degreeWidth pads with
    // zeros, so 5.5 with width 2 gives "0530.000".
    std::string out = std::to_string(degrees);
    if (out.size() < static_cast<std::size_t>(degreeWidth)) {
        out.insert(0, static_cast<std::size_t>(degreeWidth) - out.size(), '0');
    }
    const std::int64_t wholeMinutes = thousandths / 1000;
    const std::int64_t fraction = thousandths % 1000;
    // Minutes always get two integer digits and three decimals: 7.25 minutes gives "07.250".
    out += static_cast<char>('0' + wholeMinutes / 10);
    out += static_cast<char>('0' + wholeMinutes % 10);
    out += '.';
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + (fraction / 10) % 10);
    out += static_cast<char>('0' + fraction % 10);
    return out;
}

std::string TwoDigits(int value) {
    // Values outside 0..99 are clamped so the result is always two digits.
    value = std::clamp(value, 0, 99);
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

CalendarFields UtcFields(std::int64_t utcSeconds) {
    // A time FieldsOf cannot convert yields default CalendarFields, so the commands are still
    // built instead of failing.
    return CGpsTime::FieldsOf(utcSeconds).value_or(CalendarFields{});
}

}  // namespace

// ---------------------------------------------------------------- pieces

std::uint32_t PpsOffsetNs(const TimingTotals& totals) {
    // The double modulo maps any total into 0..999999999: -1 ns gives 999999999 and 1500000000
    // gives 500000000.
    const std::int64_t modulo =
        ((totals.totalOffsetSecondNs % kNsPerSecond) + kNsPerSecond) % kNsPerSecond;
    return static_cast<std::uint32_t>(modulo);
}

std::int64_t OffsetNsFromMicroseconds(double microseconds) {
    if (!std::isfinite(microseconds)) {
        return 0;
    }
    // Adds 0.5 before truncating toward zero, so 1.0004 us gives 1000 ns, 1.0006 us gives 1001 and
    // -1.0006 us gives -1000; the ±1e15 clamp keeps the cast in range, and non-finite input gives
    // 0.
    return static_cast<std::int64_t>(std::clamp(microseconds * 1000.0 + 0.5, -1e15, 1e15));
}

std::int32_t MotorolaAngleMas(double degrees) {
    // Milliarcseconds: 51.5 degrees gives 185400000, and 180 degrees stays well inside int32.
    return TruncInt32(degrees * 3600000.0);
}

std::int32_t MotorolaHeightCm(double metres) {
    if (std::isnan(metres)) {
        return 0;
    }
    // The height is clamped to -1000 m .. 18000 m in centimetres before truncation, so 100.257 m
    // gives 10025.
    return TruncInt32(std::clamp(metres * 100.0, -100000.0, 1800000.0));
}

// Geodetic-to-ECEF conversion on the WGS 84 ellipsoid with the prime-vertical radius n; latitude
// 0, longitude 0 and height 0 give x = 637813700 cm and y = z = 0.
EcefCm UbxEcefCm(double latitudeDeg, double longitudeDeg, double heightM) {
    // WGS 84: semi-major axis 6378137 m, first eccentricity squared.
    constexpr double kRadiansPerDegree = 0.017453292519444445;
    constexpr double kSemiMajorM = 6378137.0;
    constexpr double kEccentricity2 = 0.0066943799901413165;
    constexpr double kOneMinusE2 = 0.9933056200098587;
    const double lat = latitudeDeg * kRadiansPerDegree;
    const double lon = longitudeDeg * kRadiansPerDegree;
    const double sinLat = std::sin(lat);
    const double n = kSemiMajorM / std::sqrt(1.0 - kEccentricity2 * sinLat * sinLat);
    const double x = (n + heightM) * std::cos(lat) * std::cos(lon);
    const double y = (n + heightM) * std::cos(lat) * std::sin(lon);
    const double z = (n * kOneMinusE2 + heightM) * sinLat;
    return {TruncInt32(x * 100.0), TruncInt32(y * 100.0), TruncInt32(z * 100.0)};
}

std::string BuildTraimCommand(const TraimValues& traim, std::int32_t channels) {
    // More than 8 channels take the short @@Hn with the rate only; exactly 8 takes @@En and fewer
    // @@Bn, each with rate, enable, a big-endian limit and control, then ten fixed bytes.
    if (channels > 8) {
        return Motorola("@@Hn", traim.rate);
    }
    CBytes out(channels > 7 ? "@@En" : "@@Bn");
    out.U8(traim.rate).U8(traim.enable).Be16(traim.limit).U8(traim.control);
    out.U8(0x00).U8(0x00).U8(0x01).Fill(7, 0x00);
    return out.Str();
}

// ---------------------------------------------------------------- operations

CommandPlan BuildModeSettings(const ApplyInputs& in) {
    // Modes without a builder get an empty plan, so the caller can run the result whatever the
    // mode.
    switch (in.interfaceMode) {
        case InterfaceMode::MotorolaBinary:
            return MotorolaModeSettings(in);
        case InterfaceMode::GarminNmea:
            return GarminModeSettings(in);
        case InterfaceMode::CmcAllstar:
            return CmcModeSettings(in);
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return UbloxModeSettings(in);
        default:
            return {};
    }
}

CommandPlan BuildTimingSettings(const ApplyInputs& in) {
    // Only MotorolaBinary, CmcAllstar and the two Ublox modes take timing commands; every other
    // mode gets an empty plan.
    const InterfaceMode mode = in.interfaceMode;
    if (mode != InterfaceMode::MotorolaBinary && mode != InterfaceMode::CmcAllstar &&
        !IsUblox(mode)) {
        return {};
    }
    CommandPlan plan;
    const std::uint32_t offsetNs = PpsOffsetNs(in.totals);          // O
    const std::uint32_t delayNs = Bits(in.totals.utcCorrectionNs);  // D
    const std::int32_t model = in.rxModel;

    // The model is tested before the mode, so a model in the full-offset group takes @@Ay and @@Az
    // whatever the interface, and the Ublox branch is reached only for models in neither group.
    if (IsFullOffsetGroup(model)) {
        // The whole offset goes in @@Ay, so the recorded epoch offset is 0.
        plan.changes.epochOffsetMs = 0;
        Send(plan, CBytes("@@Ay").Be32(offsetNs).Str());
        plan.changes.ppsOffsetNs = offsetNs;
        Send(plan, CBytes("@@Az").Be32(delayNs).Str());
        plan.changes.cableDelayNs = delayNs;
    } else if (IsCmcModel(model)) {
        CBytes payload;
        // offsetNs / 100000000 counts tenths of a second, so 350000000 ns gives 3.
        payload.Le32(delayNs).Le32(offsetNs / 100000000U).Fill(4, 0xFF).U8(2);
        if (in.traimLimitTenthsNs > 0) {
            payload.U8(in.conditionedPps ? 3 : 0);
            // Tenths of ns divided by 100 gives 10 ns units, so 2500 (250 ns) sends 25; only the
            // low byte of the quotient is kept.
            payload.U8(static_cast<std::uint32_t>(in.traimLimitTenthsNs / 100));  // 10 ns units
        } else {
            payload.U8(0).U8(0);
        }
        payload.Fill(12, 0xFF);
        Send(plan, CmcCommand(0x45, payload.Str()));
        plan.changes.ppsOffsetNs = offsetNs;
    } else if (IsUblox(mode)) {
        plan.changes.ppsCutOption = PulseModeOption(in.settings);
        // User delay: the cable delay less the 1PPS offset, signed 32-bit ns.
        const std::int64_t userDelayNs = in.totals.utcCorrectionNs - std::int64_t{offsetNs};
        Pause(plan, milliseconds{10});
        Send(plan, UbxTimePulseCommand(in.settings, Bits(userDelayNs)));
        Pause(plan, milliseconds{10});
    } else {
        // Epoch offset in whole ms, then the rest of the offset in ns.
        const std::uint32_t wholeMs = offsetNs / static_cast<std::uint32_t>(kNsPerMs);
        const std::uint32_t epochMs = wholeMs % 1000U;
        Send(plan, CBytes("@@Ax").Be16(epochMs).Str());
        plan.changes.epochOffsetMs = static_cast<std::int32_t>(epochMs);
        const std::uint32_t restNs = offsetNs - wholeMs * static_cast<std::uint32_t>(kNsPerMs);
        Send(plan, CBytes("@@Ay").Be32(restNs).Str());
        plan.changes.ppsOffsetNs = restNs;
        SendAndWait(plan, CBytes("@@Az").Be32(delayNs).Str());
        plan.changes.cableDelayNs = delayNs;
    }

    // The T-RAIM tail follows whichever of the four branches ran.
    AppendTraimTail(plan, in);
    return plan;
}

CommandPlan BuildReceiverTime(const ApplyInputs& in) {
    CommandPlan plan;
    const CalendarFields utc = UtcFields(in.utcSeconds);
    // The year is clamped to 0..65535 so its two-byte field never wraps.
    const auto year = static_cast<std::uint32_t>(std::clamp(utc.year, 0, 0xFFFF));
    switch (in.interfaceMode) {
        case InterfaceMode::MotorolaBinary: {
            Send(plan, Motorola("@@Aw", 1));  // UTC time
            // Zone bytes: sign (0x00 when local time is ahead of UTC, i.e. the
            // bias is negative, else 0xFF), hours, minutes.
            CBytes zone;
            // A bias of -90 minutes gives the zone bytes 0x00, 1, 30; without local time all three
            // are zero and the description's local-time suffix is removed.
            if (in.settings.rxOnLocalTime != 0) {
                const std::int32_t bias = in.utcBiasMinutes;
                const auto magnitude = static_cast<std::uint32_t>(bias < 0 ? -bias : bias);
                zone.U8(bias < 0 ? 0x00 : 0xFF).U8(magnitude / 60).U8(magnitude % 60);
                plan.changes.localTimeSuffix = DescriptionEdit::Add;
            } else {
                zone.U8(0).U8(0).U8(0);
                plan.changes.localTimeSuffix = DescriptionEdit::Remove;
            }
            const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
            // 12-channel receivers take date, time and zone in one @@Gb; older ones take time,
            // zone and date as three commands.
            if (IsTwelveChannelGeneration(in.rxModel)) {
                CBytes gb("@@Gb");
                gb.U8(u(utc.month)).U8(u(utc.day)).Be16(year);
                gb.U8(u(utc.hour)).U8(u(utc.minute)).U8(u(utc.second)).Text(zone.Str());
                Send(plan, gb.Str());
            } else {
                Send(plan,
                     CBytes("@@Aa").U8(u(utc.hour)).U8(u(utc.minute)).U8(u(utc.second)).Str());
                Send(plan, CBytes("@@Ab").Text(zone.Str()).Str());
                Send(plan, CBytes("@@Ac").U8(u(utc.month)).U8(u(utc.day)).Be16(year).Str());
            }
            break;
        }
        case InterfaceMode::CmcAllstar: {
            // Month counted from 1, as the receiver reports it.
            CBytes payload(in.cmcAccessCode);
            // Time fields come first, then day before month, then the year little-endian.
            payload.U8(static_cast<std::uint32_t>(utc.hour));
            payload.U8(static_cast<std::uint32_t>(utc.minute));
            payload.U8(static_cast<std::uint32_t>(utc.second));
            payload.U8(static_cast<std::uint32_t>(utc.day));
            payload.U8(static_cast<std::uint32_t>(utc.month));
            payload.Le16(year);
            Send(plan, CmcCommand(0x67, payload.Str()));
            break;
        }
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea: {
            // GPS week and time of week of the PC's UTC second, without the
            // leap seconds: the receiver takes it as a rough time only.
            const std::int64_t sinceEpoch = std::max<std::int64_t>(in.utcSeconds - kGpsEpochUtc, 0);
            AidIni aid;
            aid.week = static_cast<std::uint16_t>((sinceEpoch / kSecondsPerWeek) & 0xFFFF);
            aid.towMs = static_cast<std::uint32_t>((sinceEpoch % kSecondsPerWeek) * 1000);
            aid.timeAccuracyNs = 1000;
            aid.flags = kAidIniTimeFlags;
            Send(plan, AidIniCommand(aid));
            break;
        }
        default:
            break;
    }
    return plan;
}

CommandPlan BuildReferencePosition(const ApplyInputs& in) {
    CommandPlan plan;
    const ReferencePosition& ref = in.reference;
    switch (in.interfaceMode) {
        case InterfaceMode::MotorolaBinary: {
            const std::int32_t gpsMode = in.settings.gpsMode;
            // Hold control needs a hold mode and at least 12 channels: @@Gd 0 first so the
            // position can change, then 2 for gpsMode 1 or 1 for gpsMode 2 once it is sent.
            const bool holdControl = gpsMode > 0 && in.rxChannels >= 12;
            const std::uint32_t lat = Bits(MotorolaAngleMas(ref.latitudeDeg));
            const std::uint32_t lon = Bits(MotorolaAngleMas(ref.longitudeDeg));
            const std::uint32_t height = Bits(MotorolaHeightCm(ref.heightHaeM));
            if (holdControl) {
                Send(plan, Motorola("@@Gd", 0));  // position hold off while it changes
            }
            if (IsTwelveChannelGeneration(in.rxModel)) {
                Send(plan, CBytes("@@Ga").Be32(lat).Be32(lon).Be32(height).U8(0).Str());
            } else {
                Send(plan, CBytes("@@Ad").Be32(lat).Str());
                Send(plan, CBytes("@@Ae").Be32(lon).Str());
                Send(plan, CBytes("@@Af").Be32(height).U8(0).Str());
            }
            // @@As and @@Au follow the per-generation position commands for both generations.
            Send(plan, CBytes("@@As").Be32(lat).Be32(lon).Be32(height).U8(0).Str());
            Send(plan, CBytes("@@Au").Be32(height).U8(0).Str());
            if (holdControl) {
                Send(plan, Motorola("@@Gd", gpsMode == 1 ? 2 : 1));
            }
            break;
        }
        case InterfaceMode::GarminNmea: {
            // The position sentence follows the mode settings, so this plan starts with the $PGRMC
            // sentence.
            Append(plan, BuildModeSettings(in));
            const CalendarFields utc = UtcFields(in.utcSeconds);
            std::string text = "$PGRMI,";
            // Latitude degrees take two digits and longitude three, with the hemisphere letter
            // from the sign: -33.5 gives "3330.000,S".
            text += DegreesMinutesText(ref.latitudeDeg, 2);
            text += ref.latitudeDeg < 0 ? ",S," : ",N,";
            text += DegreesMinutesText(ref.longitudeDeg, 3);
            text += ref.longitudeDeg < 0 ? ",W," : ",E,";
            // The date is written day, month, two-digit year and the time hour, minute, second,
            // each part as two digits.
            text += TwoDigits(utc.day) + TwoDigits(utc.month) + TwoDigits(utc.year % 100);
            text += ',';
            text += TwoDigits(utc.hour) + TwoDigits(utc.minute) + TwoDigits(utc.second);
            text += ",A";
            Send(plan, std::move(text));
            break;
        }
        case InterfaceMode::CmcAllstar: {
            // Same identity 0x50 as the hold in CmcModeSettings, but prefixed with the access code
            // instead of the hold header.
            CBytes payload(in.cmcAccessCode);
            payload.LeDouble(ref.heightHaeM);
            payload.LeDouble(ref.latitudeDeg * kCmcRadiansPerDegree);
            payload.LeDouble(ref.longitudeDeg * kCmcRadiansPerDegree);
            Send(plan, CmcCommand(0x50, payload.Str()));
            break;
        }
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea: {
            AidIni aid;
            // Latitude and longitude in 1e-7 degrees, so 51.5 gives 515000000.
            aid.xOrLat = TruncInt32(ref.latitudeDeg * 1e7);
            aid.yOrLon = TruncInt32(ref.longitudeDeg * 1e7);
            aid.zOrAlt = TruncInt32(ref.heightHaeM * 100.0);  // cm above the ellipsoid
            aid.flags = kAidIniPositionFlags;
            Send(plan, AidIniCommand(aid));
            break;
        }
        default:
            break;
    }
    return plan;
}

CommandPlan BuildMotorolaNmeaEnter() {
    CommandPlan plan;
    SendAndWait(plan, "$PMOTG,FOR,0");  // the receiver changes to binary
    return plan;
}

CommandPlan BuildMotorolaNmeaReturn() {
    CommandPlan plan;
    Send(plan, Motorola("@@Ci", 1));  // back to NMEA; the receiver answers nothing
    // With no answer to wait for, the plan holds a fixed 2500 ms before the next sentence instead
    // of waiting for a reply.
    Pause(plan, milliseconds{2500});
    SendAndWait(plan, "$PMOTG,ZDA,0001");
    return plan;
}

CommandPlan BuildMotorolaNmeaOutputs() {
    CommandPlan plan;
    // The six output sentences are sent back to back in the listed order, none of them waited on.
    for (const char* sentence : {"$PMOTG,GLL,0000", "$PMOTG,VTG,0000", "$PMOTG,GGA,0001",
                                 "$PMOTG,GSA,0001", "$PMOTG,GSV,0001", "$PMOTG,RMC,0001"}) {
        Send(plan, sentence);
    }
    return plan;
}

}  // namespace horalux
