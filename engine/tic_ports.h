// CTicPorts: the engine's time interval counters. It opens the eight TIC
// ports from their settings (a serial counter, a networked counter, or a
// simulated one for "SIM" / "SIM:<name>"), drains the TIC list on the
// engine's loop into the processing, and answers the hub's TIC steps (the
// missed-edge count at each 1PPS edge, marking all ports silent, opening
// the ports at start-up). Engine thread, except where noted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/stability.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"
#include "sim/sim_counter.h"
#include "tic/tic_links.h"
#include "tic/tic_processor.h"
#include "tic/tic_settings.h"

namespace horalux {

// The record sink the engine keeps until the TIC logs are given: it records
// nothing to files, keeps the last time and average record of each port for
// status outputs and subscribers, and passes every record on to the logs
// when they are set. The switches are the logs' defaults until then: time
// records every second, internal averaging over 1000 s, comma style,
// calendar stamps.
class CTicLastRecords final : public ITicRecordSink {
  public:
    [[nodiscard]] TicRecordSwitches RecordSwitches() const override {
        return logs != nullptr ? logs->RecordSwitches() : TicRecordSwitches{true, true};
    }
    void WriteTimeRecord(int port, std::string_view record) override;
    void WriteAverageRecord(int port, std::string_view record) override;
    // null: no logs.
    void SetLogs(ITicRecordSink* sink) { logs = sink; }
    [[nodiscard]] const std::string& LastTime(int port) const;
    [[nodiscard]] const std::string& LastAverage(int port) const;

  private:
    ITicRecordSink* logs = nullptr;
    std::array<std::string, kTicPortCount> lastTime;
    std::array<std::string, kTicPortCount> lastAverage;
};

class CTicPorts final : public IHubTicSteps {
  public:
    // What the processing reads for each item (receiver state, timing
    // settings, GPS time).
    using ContextSource = std::function<TicItemContext()>;
    // Everything given must outlive the object.
    CTicPorts(IProfileStore& profile, IEventLoop& loop, const IClock& clock, INotifier& notifier,
              ContextSource context);
    // Stops every counter thread.
    ~CTicPorts() override;
    CTicPorts(const CTicPorts&) = delete;
    CTicPorts& operator=(const CTicPorts&) = delete;

    // IHubTicSteps.
    void CountTicEdges() override { processor.CountTicEdges(); }
    void MarkAllTicSilent() override { processor.MarkAllTicSilent(); }
    // Opens indexes 7 down to 0 from their settings.
    void OpenTicPorts() override;

    // Opens (or reopens) the port of index 0..7 from its settings: what runs
    // there stops first; "OFF" opens nothing. False when nothing runs.
    bool OpenTicPort(int index);
    // The view's window exists: the first notification is permitted.
    void PermitNotifications() { queue.ReleasePost(); }
    // Stops every counter (closing).
    void StopAll();

    // A simulated counter measures the simulated receiver's 1PPS: the
    // receiver's scenario seed and name (its sawtooth), and whether it puts
    // out a pulse now (no pulse: the counter measures nothing).
    void SetSimulatedReceiver(std::uint32_t seed, std::string receiverName,
                              std::function<bool()> ppsOn);
    // Before each item: a change of the sawtooth mode restarts the sign
    // detection on every port (returns and clears the change).
    void SetSawtoothChangeSource(std::function<bool()> takeChange) {
        sawtoothChanged = std::move(takeChange);
    }
    // The TIC data logs; null: none (records are only kept).
    void SetLogs(ITicRecordSink* logs) { lastRecords.SetLogs(logs); }

    [[nodiscard]] CTicProcessor& Processor() { return processor; }
    [[nodiscard]] const CTicProcessor& Processor() const { return processor; }
    [[nodiscard]] const CTicLastRecords& LastRecords() const { return lastRecords; }
    // Port 1..8 has a counter running (a link or a simulated counter).
    [[nodiscard]] bool Running(int port) const;
    // "TCP 10.0.0.5:5024", "/dev/ttyUSB1 9600 8N1", "SIMULATED ..."; empty
    // when nothing runs.
    [[nodiscard]] std::string Describe(int port) const;
    // The simulated counter of port 1..8; null when none.
    [[nodiscard]] const sim::ISimReceiver* SimulatedCounter(int port) const;
    // The stability of port 1..8's corrected series (phase = corrected
    // reading in seconds, tau0 1 s, a second without a reading a gap): the
    // overlapping Allan, modified Allan and time deviations at tau = 1, 2,
    // 4, ... s. Empty while the series has no run of 3 readings. O(N) per
    // tau over at most CTicProcessor::kSeriesLimit readings.
    [[nodiscard]] std::vector<StabilityPoint> SeriesStability(int port);
    // Items dropped because 20 were waiting.
    [[nodiscard]] std::uint64_t DroppedItems() const { return queue.Dropped(); }

  private:
    class CSimCounterPort;
    struct Slot {
        std::unique_ptr<CTicLink> link;
        std::unique_ptr<CSimCounterPort> simulated;
    };
    void StopSlot(Slot& slot);
    void Drain();
    // Any thread: a line for the user, shown on the engine thread.
    void Report(std::string text);

    IProfileStore& profile;
    IEventLoop& loop;
    const IClock& clock;
    INotifier& notifier;
    ContextSource context;
    std::function<bool()> sawtoothChanged;
    std::uint32_t simSeed = 1;
    std::string simReceiverName;
    std::function<bool()> simPpsOn;
    CTicLastRecords lastRecords;
    CTicProcessor processor{lastRecords};
    // Tasks the counter threads posted check this before they run.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    CTicRxQueue queue;
    std::array<Slot, kTicPortCount> slots;
    // The phase samples SeriesStability hands the statistics (kept, so the
    // once-a-minute computation does not allocate them again).
    std::vector<PhaseSample> phase;
};

}  // namespace horalux
