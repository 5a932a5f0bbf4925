// The u-blox GPS engine procedure (identification, verification, safeboot,
// flash detection) run by the view over the receiver hub: the procedure of
// receiver/engine_firmware.h gets an IEngineLink that sends through the
// hub, reads the received messages itself while the hub leaves them alone,
// and shows its lines through a sink. Afterwards the port goes back to its
// configured rate and the receiver is searched and initialised again.
//
// The procedure writes nothing to the engine's flash, so no outcome is
// reported as a completed upload.
//
// Threads: engine thread (the procedure runs the event loop nested while it
// waits).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/horal_view.h"
#include "receiver/engine_firmware.h"

namespace horalux {

struct EngineUploadResult {
    // Why nothing was done (no port, another upload or initialisation
    // running); empty when the procedure ran.
    std::string refusal;
    EngineCheckOutcome outcome = EngineCheckOutcome::Refused;
    // The procedure has no writing step: always false. Callers report
    // success only for a written image, so this procedure never does.
    bool written = false;
    bool reinitialised = false;  // the receiver's search ran afterwards
    bool receiverFound = false;
};

// The text a caller shows for an outcome; none of them says "completed".
[[nodiscard]] std::string_view EngineOutcomeText(EngineCheckOutcome outcome);

// Runs the engine procedure for an image already read into memory; every
// line of it goes to showLine.
[[nodiscard]] EngineUploadResult RunEngineFirmwareUpload(
    CHoralView& view, std::string_view image,
    const std::function<void(std::string_view)>& showLine);

}  // namespace horalux
