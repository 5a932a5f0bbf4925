// The receiver's own self test and self survey, without their windows: when
// the two menu entries are enabled, the warnings the user confirms first, and
// the commands each kind of receiver is sent for them (and for the end of a
// survey). The desktop program shows the texts in its Yes/No boxes; the
// daemon's client prints them and asks for a confirmation.
//
// Command texts are byte strings, one byte per char, WITHOUT checksum or
// frame end: the hub's SendCommand adds those ("@@" Motorola exclusive-or,
// 0xB5 0x62 UBX Fletcher sums) and echoes what it sent.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"

namespace horalux {

// Shown (warning icon, Yes/No) before the self test of a Motorola receiver.
inline constexpr std::string_view kSelfTestWarningText =
    "WARNING: Self Test will disable the GPS receiver for about 10 seconds.When the self-test is "
    "complete, the acquisition process starts all over as if the receiver were first powered "
    "on. The date, time, position and ephemeris information is all retained.\r\n\r\nUse "
    "\"View/View GPS Receiver ID Message\" to view the results.\r\n\r\nDo you really want to do "
    "this?";

// Shown (warning icon) instead of a self test in the u-blox modes.
inline constexpr std::string_view kSelfTestUbloxRefusalText =
    "Self Test ius not supported on u-blox based receivers.";

// Shown (warning icon, Yes/No) before the self survey of a Motorola receiver.
inline constexpr std::string_view kSelfSurveyMotorolaWarningText =
    "NOTICE: The GPS Receiver internal Self Survey mode is independent of this program's "
    "software self-survey. To save the self survey results, wait for the survey to complete, "
    "then save the current position to the reference position. \r\n\r\nWARNING: The survey "
    "mode overrides some user settings. It activates 3D navigation mode and activates TRAIM. "
    "User settings are not restored on completion. After saving the survey results, "
    "re-initialize the GPS Receiver using the menu Edit / Set GPS Receiver Interface "
    "window.\r\n\r\n\r\nThe internal Auto Survey mode will average a total of 10,000 2D and 3D "
    "position fixes to achieve a horizontal position accuracy of <10m 95%. If the averaging "
    "process is interrupted, the \r\naveraging resumes where it left off. Once the position is "
    "surveyed, the GPS receiver will automatically enter the position-hold mode. \r\n\r\nDo you "
    "really want to do this?";

// Shown (warning icon, Yes/No) before the self survey of a u-blox receiver.
inline constexpr std::string_view kSelfSurveyUbloxWarningText =
    "NOTICE: The GPS Receiver internal Self Survey mode is independent of this program's "
    "software self-survey. To save the self survey results, wait for the survey to complete, "
    "then save the current position to the reference position. \r\n\r\nWARNING: The survey "
    "mode overrides some user settings. User settings are not restored on completion. After "
    "saving the survey results, re-initialize the GPS Receiver using the menu Edit / Set GPS "
    "Receiver Interface window.\r\n\r\nThe internal Auto Survey mode will achieve a horizontal "
    "position accuracy of <10m 95%. If the averaging process is interrupted, the averaging "
    "resumes where it left off. Once the position is surveyed, the GPS receiver will "
    "automatically enter the position-hold mode. \r\n\r\nDo you really want to do this?";

// Survey-in parameters sent to a u-blox receiver: fixed-position variance
// (CFG-TMODE, mm^2) and accuracy (CFG-TMODE2, 0.1 mm) 4000, minimum survey
// duration 5008 s, survey variance limit (mm^2) and accuracy limit (0.1 mm)
// 2000.
inline constexpr std::uint32_t kUbloxSurveyFixedPosLimit = 4000;
inline constexpr std::uint32_t kUbloxSurveyMinDurationS = 5008;
inline constexpr std::uint32_t kUbloxSurveyLimit = 2000;

// "Initiate GPS Receiver Self Test": Motorola binary (mode 2) with a model
// of 1 to 11, 18, 19 or 21 to 25. Not for model 12 (VP6) nor a receiver
// not identified (0).
[[nodiscard]] bool SelfTestEnabled(InterfaceMode mode, ReceiverModel model);
// "Initiate GPS Receiver Self Survey": the u-blox modes (9, 10); Motorola
// binary (mode 2) with a model of 3, 4, 5, 9, 18, 19 or 21 to 25.
[[nodiscard]] bool SelfSurveyEnabled(InterfaceMode mode, ReceiverModel model);

// What a confirmed command does.
enum class ReceiverFunctionAction {
    Send,     // send `commands` in order
    Refuse,   // show `refusal`, send nothing
    Nothing,  // the mode has no such function
};

struct ReceiverFunctionPlan {
    ReceiverFunctionAction action = ReceiverFunctionAction::Nothing;
    std::vector<std::string> commands;
    std::string_view refusal;
};

// The self test once confirmed: mode 2 sends "@@Ia" to the 12-channel
// generation (models 3, 4, 5, 19, 21 to 25) and "@@Fa" to every other
// model, neither with a parameter byte; the u-blox modes refuse with
// kSelfTestUbloxRefusalText; any other mode does nothing.
[[nodiscard]] ReceiverFunctionPlan SelfTestPlan(InterfaceMode mode, ReceiverModel model);

// The self survey once confirmed: mode 2 sends "@@Gd" 0x03 (position
// survey of the 12-channel generation) when the receiver has 12 channels,
// else "@@At" 0x02 (auto-survey of the older models); the u-blox modes send
// CFG-MSG TIM-SVIN rate 1, CFG-TMODE survey-in and CFG-TMODE2 survey-in (a
// receiver applies whichever time-mode message its generation knows); any
// other mode does nothing.
[[nodiscard]] ReceiverFunctionPlan SelfSurveyPlan(InterfaceMode mode, std::int32_t rxChannels);

// Ends a survey that runs (the daemon's "survey stop"), in the mode and
// with the channel count the survey was started with:
// - 12 channels: "@@Gd" 0x00, the position control back to normal 3-D
//   navigation. The receiver keeps the fixes it has averaged: a later
//   "@@Gd" 0x03 resumes the survey where it stopped.
// - other Motorola receivers: "@@At" 0x00, position hold (and with it the
//   auto-survey) off.
// - u-blox: CFG-TMODE and CFG-TMODE2 with time mode 0 (disabled) and every
//   other field 0, the same pair the receiver settings send for 3-D
//   navigation, then CFG-MSG TIM-SVIN rate 1: the decoder switched TIM-SVIN
//   off when the survey ended, and without it the last report (valid)
//   would stand; the receiver now reports its survey as not active.
// A position-hold survey that already ended is ended too: the receiver
// leaves position hold and navigates.
[[nodiscard]] ReceiverFunctionPlan SurveyStopPlan(InterfaceMode mode, std::int32_t rxChannels);

// The warning to confirm before SelfSurveyPlan's commands (Motorola or
// u-blox text); empty for a mode without a survey.
[[nodiscard]] std::string_view SelfSurveyWarningText(InterfaceMode mode);

}  // namespace horalux
