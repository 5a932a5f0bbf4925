// Sending the user's settings to the receiver: see receiver_apply.h. The
// commands come from the builders of receiver/receiver_commands.h; this file
// gathers their inputs, makes the state changes and sends the steps.

#include "engine/receiver_apply.h"

#include <string>
#include <string_view>
#include <utility>

namespace horalux {

CReceiverApply::CReceiverApply(CReceiverHub& receiverHub, ReceiverState& receiverState,
                               CGpsTime& calendar, const IClock& pcClock,
                               IReceiverSettingsSource& settingsSource)
    : hub(receiverHub),
      state(receiverState),
      gpsTimeCalendar(calendar),
      clock(pcClock),
      settings(settingsSource) {}

// Gathers, at call time, everything the command builders read: the receiver's identity and state,
// the user's settings, timing with recomputed totals, the PC clock's current second, and this
// object's TRAIM, 1PPS cut and length values. A missing reference position becomes a
// default-constructed one, so builders always get a value. A plan's own changes are not yet
// applied when these inputs are taken.
ApplyInputs CReceiverApply::Inputs() const {
    ApplyInputs in;
    in.interfaceMode = state.interfaceMode;
    in.rxModel = ModelCode(state.identity.rxModel);
    in.rxChannels = state.identity.rxChannels;
    in.rxDescribedChannels = state.identity.rxDescribedChannels;
    in.hasTraim = state.identity.hasTraim;
    in.navigationState = state.navigationState;
    in.utcBiasMinutes = state.utcBiasMinutes;

    in.settings = settings.RxSettings();
    const TimingValues timing = settings.Timing();
    in.totals = RecomputeTimingTotals(timing);
    in.traimLimitTenthsNs = timing.traimLimitTenthsNs;
    in.conditionedPps = timing.conditionedPps != 0;
    in.reference = settings.Reference().value_or(ReferencePosition{});
    in.utcSeconds = clock.NowUtc().seconds;
    in.cmcAccessCode = settings.CmcAccessCode();

    in.traim = TraimValues{traim.rate, traim.enable, traim.limit, traim.control};
    in.ppsCutOption = hub.PpsCutOption();
    in.ppsLengthApplied = ppsLengthApplied;
    return in;
}

// While ApplyMotorolaNmeaSettings runs, the state shows kApplyingText. Suffix edits then go to the
// held copy and survive the restore at its end.
std::string& CReceiverApply::Description() {
    return heldDescription ? *heldDescription : state.rxDescription;
}

// Adding a suffix already present, or removing one that is absent, changes nothing; only the first
// occurrence is erased. Any other edit value leaves the text alone.
void CReceiverApply::EditDescription(std::string_view suffix, DescriptionEdit edit) {
    std::string& text = Description();
    const std::size_t at = text.find(suffix);
    if (edit == DescriptionEdit::Add && at == std::string::npos) {
        text += suffix;
    } else if (edit == DescriptionEdit::Remove && at != std::string::npos) {
        text.erase(at, suffix.size());
    }
}

// Only the changes the plan carries are applied, and unset fields keep their current value. A new
// channel count also clears the satellite grid. The GPS mode is written only when it differs from
// the stored one.
void CReceiverApply::ApplyChangesNow(const ApplyChanges& changes) {
    if (changes.rxChannels) {
        state.identity.rxChannels = *changes.rxChannels;
        View().ClearSatelliteGrid();
    }
    EditDescription(kPvt6Suffix, changes.pvt6Suffix);
    EditDescription(kLocalTimeSuffix, changes.localTimeSuffix);
    if (changes.ppsCutOption) {
        hub.ApplyPpsCutOption(*changes.ppsCutOption);
    }
    if (changes.ppsLengthApplied) {
        ppsLengthApplied = *changes.ppsLengthApplied;
    }
    if (changes.traim) {
        traim = TraimParameters{changes.traim->rate, changes.traim->enable, changes.traim->limit,
                                changes.traim->control};
    }
    if (changes.showNextTraimStatus) {
        showNextTraimStatus = true;
    }
    if (changes.epochOffsetMs) {
        gpsTimeCalendar.SetEpochOffset(*changes.epochOffsetMs);
    }
    if (changes.ppsOffsetNs) {
        gpsTimeCalendar.SetPpsOffset(*changes.ppsOffsetNs);
    }
    if (changes.cableDelayNs) {
        gpsTimeCalendar.SetCableDelay(*changes.cableDelayNs);
    }
    if (changes.gpsMode && settings.RxSettings().gpsMode != *changes.gpsMode) {
        settings.SetGpsMode(*changes.gpsMode);
    }
    if (changes.fixDimension) {
        View().SetFixDimension(*changes.fixDimension);
    }
}

// Stops before the next step once the hub is closing, and returns false then. Every SendAndWait
// step is sent even after one goes unanswered; the result is true only when all were answered.
// Plain sends and pauses do not affect it.
bool CReceiverApply::Run(const std::vector<CommandStep>& steps) {
    bool allAnswered = true;
    for (const CommandStep& step : steps) {
        if (hub.IsClosing()) {
            return false;
        }
        switch (step.kind) {
            case CommandStepKind::Send:
                hub.SendCommand(step.bytes);
                break;
            case CommandStepKind::SendAndWait:
                // The call comes before &&, so a failed earlier step cannot short-circuit this
                // send away.
                allAnswered = hub.SendAndWait(step.bytes) && allAnswered;
                break;
            case CommandStepKind::Pause:
                hub.WaitFor(step.pause);
                break;
        }
    }
    return allAnswered;
}

// The changes come first: the receiver's echoes, decoded while the commands
// go out, then have the last word on the offsets they carry.
void CReceiverApply::Execute(const CommandPlan& plan) {
    ApplyChangesNow(plan.changes);
    (void)Run(plan.steps);
}

void CReceiverApply::ApplyModeSettings() {
    // The busy guard is held for the whole apply, so every step goes out while the hub counts the
    // receiver as busy.
    const CReceiverHub::CReceiverBusyGuard busy(hub);
    Execute(BuildModeSettings(Inputs()));
}

void CReceiverApply::ApplyTimingSettings() {
    const CReceiverHub::CReceiverBusyGuard busy(hub);
    Execute(BuildTimingSettings(Inputs()));
}

void CReceiverApply::ApplyReceiverTime() {
    const CReceiverHub::CReceiverBusyGuard busy(hub);
    Execute(BuildReceiverTime(Inputs()));
}

void CReceiverApply::ApplyReferencePosition() {
    if (!settings.Reference()) {
        return;  // no reference location to send
    }
    const CReceiverHub::CReceiverBusyGuard busy(hub);
    Execute(BuildReferencePosition(Inputs()));
}

void CReceiverApply::ApplyMotorolaNmeaSettings() {
    const CReceiverHub::CReceiverBusyGuard busy(hub);
    View().ShowBusyCursor(true);
    // The earlier flag is saved and restored, so a call made during an initialisation leaves the
    // flag set afterwards.
    const bool initWasInProgress = handOver != nullptr && handOver->initInProgress.load();
    if (handOver != nullptr) {
        handOver->initInProgress = true;
    }
    // The real description is held aside while the state shows kApplyingText; Description() edits
    // go to the held copy.
    heldDescription = state.rxDescription;
    state.rxDescription = kApplyingText;

    (void)Run(BuildMotorolaNmeaEnter().steps);  // the receiver changes to binary

    // The mode settings are built and sent while the hub treats the receiver as binary. The hub
    // goes back to NMEA before the return steps.
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    Execute(BuildModeSettings(Inputs()));
    hub.SetInterfaceMode(InterfaceMode::MotorolaNmea);

    // Back to NMEA; once more when the receiver's ZDA output did not answer.
    const CommandPlan back = BuildMotorolaNmeaReturn();
    // Run returns false when a SendAndWait step went unanswered or the hub began closing. The
    // return steps are then sent once more, and the second result is not checked.
    if (!Run(back.steps)) {
        (void)Run(back.steps);
    }
    (void)Run(BuildMotorolaNmeaOutputs().steps);

    if (handOver != nullptr) {
        handOver->initInProgress = initWasInProgress;
    }
    // The held text, with any suffix edits made during the apply, goes back into the state, and
    // the holder is emptied so Description() points at the state again.
    state.rxDescription = std::move(*heldDescription);
    heldDescription.reset();
    View().ShowBusyCursor(false);
}

}  // namespace horalux
