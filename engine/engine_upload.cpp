/*
 * Runs the engine firmware check of RunEngineFirmwareCheck over the view's hub and event loop,
 * then puts the receiver back in order. RunEngineFirmwareUpload refuses when no port is configured
 * or another upload or receiver operation runs. Otherwise it sets the view's upload flag and holds
 * the hub's receiver-busy guard while the check talks through CViewEngineLink. That link sends
 * through the hub, reads gpsRxList itself by running the engine loop nested, and passes shown
 * lines to the caller's sink. Unless the check refused or the hub is closing, received data is
 * drained, the port rate restored and the receiver initialised again before the flag is cleared.
 */
#include "engine/engine_upload.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace horalux {
namespace {

using std::chrono::milliseconds;

// The procedure's wires to the hub. While it runs the view holds the
// receiver-busy guard, so the hub's OnGpsData leaves gpsRxList alone and
// the messages wait here for NextMessage.
class CViewEngineLink final : public IEngineLink {
  public:
    // Keeps references only, so the view and the sink must outlive the link; it lives inside the
    // guarded block of RunEngineFirmwareUpload.
    CViewEngineLink(CHoralView& owner, const std::function<void(std::string_view)>& sink)
        : view(owner), showLine(sink) {}

    void SendCommand(std::string_view command) override { view.Hub().SendCommand(command); }
    bool SendAndWait(std::string_view command) override { return view.Hub().SendAndWait(command); }

    // Returns the oldest received message, or nothing once the timeout passes or the hub is asked
    // to stop. Each round runs the loop until the list is non-empty, for at most 50 ms, so with
    // 200 ms left the loop is entered about four times. The emptiness check after the loop also
    // catches a message that came in during the last round.
    std::optional<std::string> NextMessage(milliseconds timeout) override {
        CThBufferList& list = view.HandOver().gpsRxList;
        const MonoTime end = view.EventLoop().Now() + timeout;
        // The receive thread posts no new notice while the hub's last one
        // is unanswered: look at the list in short rounds.
        while (list.IsEmpty() && !view.Hub().StopRequested()) {
            const MonoTime left = end - view.EventLoop().Now();
            // Checked before the loop is run, so a zero or negative timeout returns at once
            // without nesting the loop.
            if (left <= MonoTime::zero()) {
                break;
            }
            (void)view.EventLoop().RunUntil([&list] { return !list.IsEmpty(); },
                                            std::min<MonoTime>(left, milliseconds{50}));
        }
        if (list.IsEmpty()) {
            return std::nullopt;
        }
        return list.RemoveHead();
    }

    void Wait(milliseconds d) override { view.Hub().WaitFor(d); }
    // Event-loop time cut to whole milliseconds: the same clock NextMessage measures its deadline
    // on.
    milliseconds Now() const override {
        return std::chrono::duration_cast<milliseconds>(view.EventLoop().Now());
    }
    void SetRate(std::int32_t bitsPerSecond) override {
        (void)view.Hub().SetUploadRate(bitsPerSecond);
    }
    InterfaceMode GetInterfaceMode() const override { return view.state.interfaceMode; }
    void SetInterfaceMode(InterfaceMode mode) override { view.Hub().SetInterfaceMode(mode); }
    void SetUbloxUploadRunning(bool running) override { view.Hub().SetUbloxUploadRunning(running); }
    std::string DecodeUbx(std::string_view message) override {
        return view.UbxDecoder().DecodeUbxMessage(message);
    }
    void ShowLine(std::string_view text) override {
        if (showLine) {
            showLine(text);
        }
    }

  private:
    CHoralView& view;
    // A reference to the caller's function object, which must stay alive while the link is used;
    // an empty function makes ShowLine do nothing.
    const std::function<void(std::string_view)>& showLine;
};

}  // namespace

// Maps each outcome to the line shown after the procedure; a value outside the four cases gets the
// plain text after the switch.
std::string_view EngineOutcomeText(EngineCheckOutcome outcome) {
    switch (outcome) {
        case EngineCheckOutcome::Refused:
            return "engine image refused; the receiver was not touched";
        case EngineCheckOutcome::Failed:
            return "engine firmware procedure FAILED; nothing was written";
        case EngineCheckOutcome::FlashCorrect:
            return "the engine's flash already holds this image; nothing was written";
        case EngineCheckOutcome::FlashDiffers:
            return "the engine's flash differs from this image; nothing was written (this "
                   "program has no flash writing step)";
    }
    return "nothing was written";
}

EngineUploadResult RunEngineFirmwareUpload(CHoralView& view, std::string_view image,
                                           const std::function<void(std::string_view)>& showLine) {
    EngineUploadResult result;
    CReceiverHub& hub = view.Hub();
    // Refusals return with the outcome still Refused (the result's default), before the view's
    // upload flag is touched.
    if (!view.GpsInterface().HasPort()) {
        result.refusal = "No GPS receiver port is configured.";
        return result;
    }
    if (view.FirmwareUploadActive() || view.ReceiverOperationRunning()) {
        result.refusal = "The receiver is busy (an upload or an initialisation runs).";
        return result;
    }
    // Set before the guard and cleared only after the reinitialisation, so
    // ReceiverOperationRunning and the watch see the receiver as busy for the whole run.
    view.SetFirmwareUploadActive(true);
    {
        // The guard's scope ends before the reinitialisation, so InitialiseReceiver runs with the
        // hub handling received data again.
        const CReceiverHub::CReceiverBusyGuard busy(hub);
        CViewEngineLink link(view, showLine);
        result.outcome = RunEngineFirmwareCheck(image, link);
    }
    // A Refused outcome left the port alone (the test sees no pass-through command then), so only
    // Failed and the flash outcomes restore it.
    if (result.outcome != EngineCheckOutcome::Refused && !hub.IsClosing()) {
        // The procedure left the port at the engine's 57600 bit/s.
        hub.DrainReceived(CReceiverHub::DrainTarget::Nothing);
        view.ConfigureGpsPort();
        result.reinitialised = true;
        result.receiverFound = view.Setup().Init().InitialiseReceiver(false);
    }
    // Reached on every path that passed the refusals, so the flag never stays set after a run.
    view.SetFirmwareUploadActive(false);
    return result;
}

}  // namespace horalux
