/*
 * Decides, for each interface mode and receiver model, whether the receiver's self test and self
 * survey are offered. It also turns a confirmed request into a ReceiverFunctionPlan holding raw
 * commands, a refusal or nothing. Motorola binary mode gets short "@@" commands, picked by model
 * or by channel count. The u-blox modes get UBX configuration messages whose payloads are built
 * here with Le32. Every function maps its arguments to a result and keeps no state.
 */
#include "receiver/receiver_self_test.h"

#include <initializer_list>

#include "protocols/oncore/oncore_models.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux {
namespace {

// Scans the list for the model's numeric code; an empty list yields false.
bool ModelIn(ReceiverModel model, std::initializer_list<std::int32_t> codes) {
    const std::int32_t code = ModelCode(model);
    for (const std::int32_t c : codes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

bool IsUbloxMode(InterfaceMode mode) {
    return mode == InterfaceMode::UbloxUbx || mode == InterfaceMode::UbloxNmea;
}

// Little-endian 32-bit value appended to a payload.
void Le32(std::string& payload, std::uint32_t value) {
    // Emits the lowest byte first: 4000 (0x0FA0) appends A0 0F 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        payload += static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU);
    }
}

ReceiverFunctionPlan SendPlan(std::vector<std::string> commands) {
    ReceiverFunctionPlan plan;
    plan.action = ReceiverFunctionAction::Send;
    plan.commands = std::move(commands);
    return plan;
}

}  // namespace

bool SelfTestEnabled(InterfaceMode mode, ReceiverModel model) {
    return mode == InterfaceMode::MotorolaBinary &&
           ModelIn(model, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 18, 19, 21, 22, 23, 24, 25});
}

bool SelfSurveyEnabled(InterfaceMode mode, ReceiverModel model) {
    if (IsUbloxMode(mode)) {
        return true;
    }
    return mode == InterfaceMode::MotorolaBinary &&
           ModelIn(model, {3, 4, 5, 9, 18, 19, 21, 22, 23, 24, 25});
}

ReceiverFunctionPlan SelfTestPlan(InterfaceMode mode, ReceiverModel model) {
    if (IsUbloxMode(mode)) {
        ReceiverFunctionPlan plan;
        plan.action = ReceiverFunctionAction::Refuse;
        plan.refusal = kSelfTestUbloxRefusalText;
        return plan;
    }
    if (mode != InterfaceMode::MotorolaBinary) {
        return {};
    }
    // Neither command carries a parameter byte; the choice depends only on
    // IsTwelveChannelGeneration.
    return SendPlan({IsTwelveChannelGeneration(model) ? "@@Ia" : "@@Fa"});
}

ReceiverFunctionPlan SelfSurveyPlan(InterfaceMode mode, std::int32_t rxChannels) {
    if (mode == InterfaceMode::MotorolaBinary) {
        // Only a count of exactly 12 picks "@@Gd"; 8, -1 or any other count falls to "@@At".
        return SendPlan({rxChannels == 12 ? std::string("@@Gd\x03", 5) : std::string("@@At\x02")});
    }
    if (!IsUbloxMode(mode)) {
        return {};
    }
    // Time mode 1 (survey-in), position X, Y, Z 0, then the limits.
    std::string tmode;
    // Seven 32-bit fields are appended, so tmode is 28 bytes long.
    Le32(tmode, 1);
    Le32(tmode, 0);
    Le32(tmode, 0);
    Le32(tmode, 0);
    Le32(tmode, kUbloxSurveyFixedPosLimit);
    Le32(tmode, kUbloxSurveyMinDurationS);
    Le32(tmode, kUbloxSurveyLimit);
    // Time mode byte 1, a reserved byte, flags 0 (16 bits), the same rest.
    std::string tmode2("\x01\x00\x00\x00", 4);
    // substr(4) drops tmode's 32-bit mode field, and the one-byte mode, reserved byte and 16-bit
    // flags take its place, so tmode2 is also 28 bytes.
    tmode2 += tmode.substr(4);
    return SendPlan({UbxMessageRateCommand(0x0D, 0x04, 1), UbxCommand(0x06, 0x1D, tmode),
                     UbxCommand(0x06, 0x3D, tmode2)});
}

ReceiverFunctionPlan SurveyStopPlan(InterfaceMode mode, std::int32_t rxChannels) {
    if (mode == InterfaceMode::MotorolaBinary) {
        // The explicit length 5 keeps the trailing zero byte, which the plain C-string constructor
        // would stop at.
        return SendPlan(
            {rxChannels == 12 ? std::string("@@Gd\x00", 5) : std::string("@@At\x00", 5)});
    }
    if (!IsUbloxMode(mode)) {
        return {};
    }
    // The all-zero 28-byte payloads set time mode 0; the rate message is queued last, after both
    // time-mode messages.
    return SendPlan({UbxCommand(0x06, 0x1D, std::string(28, '\0')),
                     UbxCommand(0x06, 0x3D, std::string(28, '\0')),
                     UbxMessageRateCommand(0x0D, 0x04, 1)});
}

std::string_view SelfSurveyWarningText(InterfaceMode mode) {
    if (mode == InterfaceMode::MotorolaBinary) {
        return kSelfSurveyMotorolaWarningText;
    }
    // Modes without a survey get an empty view, which callers test with empty().
    return IsUbloxMode(mode) ? kSelfSurveyUbloxWarningText : std::string_view();
}

}  // namespace horalux
