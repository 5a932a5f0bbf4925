// The objects through which the GPS receive and transmit threads and the
// engine thread hand work to each other. Owned by the view for the whole
// run; created before the port threads start and destroyed after they end.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "core/receiver_state.h"
#include "link/shared_semaphore.h"
#include "link/th_buffer_list.h"

namespace horalux {

struct GpsHandOver {
    // Whole GPS messages, receive side -> engine. At most kGpsRxLimit wait;
    // a message that finds the list full is dropped.
    static constexpr std::size_t kGpsRxLimit = 10;
    CThBufferList gpsRxList;
    // Commands, engine -> transmit thread, each a complete frame without its
    // line end (the transmit side adds CR LF unless it starts with 0x10).
    CThBufferList gpsTxList;

    // One-token signals (count 0, limit 1).
    std::unique_ptr<SharedSemaphore> gpsStopSem = SharedSemaphore::Create(0, 1);
    std::unique_ptr<SharedSemaphore> txReadySem = SharedSemaphore::Create(0, 1);
    // Permission to notify the engine that GPS messages wait; the engine
    // releases it when it has emptied gpsRxList.
    std::unique_ptr<SharedSemaphore> gpsPostSem = SharedSemaphore::Create(0, 1);
    // Permission to notify the engine of a 1PPS edge; released by the engine
    // at the end of its 1PPS handling.
    std::unique_ptr<SharedSemaphore> ppsPostSem = SharedSemaphore::Create(0, 1);

    // Written by the engine, read by the receive thread without a lock.
    std::atomic<InterfaceMode> interfaceMode{InterfaceMode::Search};
    // Receiver search or initialisation runs: 1PPS edges are not captured.
    std::atomic<bool> initInProgress{false};
    // A firmware upload runs: the Motorola framer passes raw upload replies.
    std::atomic<bool> uploadInProgress{false};
};

}  // namespace horalux
