/*
 * Opens the engine's time interval counter ports and brings their readings onto the engine loop.
 * Each port's slot holds either a CTicLink (serial or TCP) or a CSimCounterPort run by engine
 * timers. Both push formatted items into the shared CTicRxQueue. The queue's callback posts Drain,
 * which hands each item and its context to the processor, and the processor writes its records to
 * CTicLastRecords. Tasks posted by Drain and Report carry a weak token to `alive` and do nothing
 * once the object is destroyed.
 */
#include "engine/tic_ports.h"

#include <chrono>
#include <utility>

namespace horalux {

namespace {

constexpr std::chrono::nanoseconds kOneSecond{1000000000};
// A counter's reading of an edge reaches the program this long after it.
constexpr std::chrono::nanoseconds kReadingDelay{1000000};

}  // namespace

void CTicLastRecords::WriteTimeRecord(int port, std::string_view record) {
    // Ports are 1-based: port 1 is element 0, and a port outside 1..kTicPortCount makes at() throw
    // std::out_of_range. The record is kept before it is forwarded, so it is kept even with no
    // logs.
    lastTime.at(static_cast<std::size_t>(port - 1)) = std::string(record);
    if (logs != nullptr) {
        logs->WriteTimeRecord(port, record);
    }
}

void CTicLastRecords::WriteAverageRecord(int port, std::string_view record) {
    lastAverage.at(static_cast<std::size_t>(port - 1)) = std::string(record);
    if (logs != nullptr) {
        logs->WriteAverageRecord(port, record);
    }
}

// The reference points into the array and stays valid as long as the object does. It is empty
// until the port's first record.
const std::string& CTicLastRecords::LastTime(int port) const {
    return lastTime.at(static_cast<std::size_t>(port - 1));
}

const std::string& CTicLastRecords::LastAverage(int port) const {
    return lastAverage.at(static_cast<std::size_t>(port - 1));
}

// A simulated counter on the engine's loop, in place of a link thread: at
// each whole second of the clock (plus the counter's reply delay) it
// measures the simulated receiver's edge of that second and hands its reply
// through the same parsing as a real link, into the TIC list. The networked
// one is identified and set up at start and asked "Read?" before each edge.
class CTicPorts::CSimCounterPort {
  public:
    // `networked` is computed from `counter`, so it relies on `counter` being declared before it.
    // For the networked counter, the reply to a bare line ending is parsed before Model() is read.
    // Each set-up command then gets the terminator of that model, and its reply is taken before
    // the next command is sent.
    CSimCounterPort(int portNumber, std::unique_ptr<sim::ISimReceiver> simCounter,
                    IEventLoop& eventLoop, const IClock& pcClock, CTicRxQueue& rxQueue,
                    std::function<bool()> pulseOn)
        : port(portNumber),
          counter(std::move(simCounter)),
          loop(eventLoop),
          clock(pcClock),
          queue(rxQueue),
          ppsOn(std::move(pulseOn)),
          networked(counter->Name() == sim::kSimScpiCounterName) {
        if (networked) {
            counter->Receive("\r\n");
            Take();
            const CounterModel model = parser.Model();
            for (const std::string_view command : CounterSetUpCommands(model)) {
                counter->Receive(std::string(command) + std::string(CounterTerminator(model)));
                Take();
            }
        }
        Schedule();
    }
    // The pending timer's task captures `this`, so it has to be cancelled before the object goes.
    ~CSimCounterPort() {
        if (timer != 0) {
            loop.CancelTimer(timer);
        }
    }
    CSimCounterPort(const CSimCounterPort&) = delete;
    CSimCounterPort& operator=(const CSimCounterPort&) = delete;

    [[nodiscard]] const sim::ISimReceiver& Counter() const { return *counter; }
    [[nodiscard]] CounterModel Model() const { return parser.Model(); }

  private:
    // The delay runs to the next whole second plus kReadingDelay. For example, at .300 s: 1e9 −
    // 3e8 + 1e6 ns = 701 ms, so the timer fires 1 ms after the edge.
    void Schedule() {
        const UtcTime now = clock.NowUtc();
        const std::chrono::nanoseconds untilNext =
            kOneSecond - std::chrono::nanoseconds(now.nanoseconds) + kReadingDelay;
        timer = loop.AddTimer(untilNext, [this] {
            // Cleared before Second runs, so the destructor never cancels a timer that has already
            // fired. Schedule then sets the next one.
            timer = 0;
            Second();
            Schedule();
        });
    }
    void Second() {
        const std::int64_t second = clock.NowUtc().seconds;
        // Each second is measured at most once: a second not newer than the last one is skipped.
        // With no pulse nothing is measured, but the timer is still rescheduled. An empty ppsOn
        // means the counter always measures.
        if (second <= lastSecond || (ppsOn && !ppsOn())) {
            return;
        }
        lastSecond = second;
        if (networked) {
            counter->Receive("Read?\r\n");
        }
        counter->OnSecond(second);
        Take();
    }
    // The counter's reply, through the parsing of the real links.
    void Take() {
        // For a networked counter, the parser turns replies into seconds. For other counters, the
        // assembler cuts the bytes into lines. Push's result is discarded, because the queue
        // counts its own drops.
        const std::string bytes = counter->TakeOutput();
        if (networked) {
            parser.Feed(bytes, [this](double seconds) {
                (void)queue.Push(FormatTcpTicItem(port, seconds));
            });
        } else {
            lines.Feed(bytes, [this](std::string_view line) {
                (void)queue.Push(FormatSerialTicItem(port, line));
            });
        }
    }

    const int port;
    std::unique_ptr<sim::ISimReceiver> counter;
    IEventLoop& loop;
    const IClock& clock;
    CTicRxQueue& queue;
    std::function<bool()> ppsOn;
    const bool networked;
    CScpiReplyParser parser;
    CTicLineAssembler lines;
    IEventLoop::TimerId timer = 0;
    std::int64_t lastSecond = 0;
};

CTicPorts::CTicPorts(IProfileStore& profileStore, IEventLoop& eventLoop, const IClock& pcClock,
                     INotifier& notices, ContextSource itemContext)
    : profile(profileStore),
      loop(eventLoop),
      clock(pcClock),
      notifier(notices),
      context(std::move(itemContext)),
      queue([this, token = std::weak_ptr<bool>(alive)] {
          // This may run on a counter thread. Posting moves Drain onto the engine loop, and lock()
          // succeeds only while the `alive` member still exists.
          loop.Post([this, token] {
              if (token.lock()) {
                  Drain();
              }
          });
      }) {}

CTicPorts::~CTicPorts() {
    *alive = false;
    // Stops links and cancels simulated timers before the members they use are destroyed.
    StopAll();
}

void CTicPorts::StopSlot(Slot& slot) {
    if (slot.link) {
        // The link is stopped before it is destroyed. Resetting `simulated` cancels its timer
        // through its destructor.
        slot.link->Stop();
        slot.link.reset();
    }
    slot.simulated.reset();
}

void CTicPorts::StopAll() {
    for (Slot& slot : slots) {
        StopSlot(slot);
    }
    // Items still waiting from the stopped counters are discarded.
    queue.Clear();
}

void CTicPorts::SetSimulatedReceiver(std::uint32_t seed, std::string receiverName,
                                     std::function<bool()> ppsOn) {
    simSeed = seed;
    simReceiverName = std::move(receiverName);
    simPpsOn = std::move(ppsOn);
}

void CTicPorts::OpenTicPorts() {
    // Each result is ignored; a port that fails reports through Report.
    for (int index = kTicPortCount - 1; index >= 0; --index) {
        (void)OpenTicPort(index);
    }
}

bool CTicPorts::OpenTicPort(int index) {
    Slot& slot = slots.at(static_cast<std::size_t>(index));
    StopSlot(slot);
    // Example: index 2 is port 3.
    const int port = index + 1;
    const TicPortSettings settings = ReadTicPortSettings(profile, index);
    switch (TicPortKindOf(settings.portText)) {
        case TicPortKind::Off:
            // StopSlot has already run, so an "OFF" port is left with nothing running.
            return false;
        case TicPortKind::Tcp: {
            const std::optional<TcpAddress> address = ParseTicTcpAddress(settings.tcpAddress);
            if (!address) {
                Report("; ERROR: TIC port " + std::to_string(port) +
                       " has no valid TIC TCP/IP Address");
                return false;
            }
            slot.link =
                std::make_unique<CTicLink>(port, queue, [this](std::string text) { Report(text); });
            // True as soon as the start is requested; StartTcp returns no result to check.
            slot.link->StartTcp(*address);
            return true;
        }
        case TicPortKind::Serial: {
            queue.Clear();
            slot.link =
                std::make_unique<CTicLink>(port, queue, [this](std::string text) { Report(text); });
            const LinkResult opened =
                slot.link->StartSerial(settings.portText, TicSerialSettings(settings));
            if (!opened.ok) {
                // Dropped on failure so that Running(port) reports false.
                slot.link.reset();
                Report("; ERROR: while opening TIC port " + settings.portText + " - " +
                       opened.errorText);
                return false;
            }
            return true;
        }
        case TicPortKind::Simulated: {
            const std::string_view name = TicSimName(settings.portText);
            sim::SimCounterScenario scenario;
            // Each port its own reference offset and noise; the sawtooth is
            // the simulated receiver's.
            scenario.offsetUs = 10.0 + 2.5 * port;
            scenario.noiseSeed = simSeed * 31U + static_cast<std::uint32_t>(port);
            scenario.sawtoothSeed = simSeed;
            scenario.sawtoothLimitPs = sim::SimSawtoothLimitPs(simReceiverName);
            // Odd ports start on the GPS pulse, even ports stop on it, so
            // the two sawtooth signs are both met.
            scenario.startOnGpsPulse = port % 2 == 1;
            std::unique_ptr<sim::ISimReceiver> counter =
                sim::MakeSimCounter(name.empty() ? sim::kSimScpiCounterName : name, scenario);
            if (!counter) {
                Report("; ERROR: TIC port " + std::to_string(port) + ": no simulated counter \"" +
                       std::string(name) + "\"");
                return false;
            }
            slot.simulated = std::make_unique<CSimCounterPort>(port, std::move(counter), loop,
                                                               clock, queue, simPpsOn);
            return true;
        }
    }
    // Reached only for a kind outside the enumerators.
    return false;
}

bool CTicPorts::Running(int port) const {
    const Slot& slot = slots.at(static_cast<std::size_t>(port - 1));
    return slot.link != nullptr || slot.simulated != nullptr;
}

std::string CTicPorts::Describe(int port) const {
    const Slot& slot = slots.at(static_cast<std::size_t>(port - 1));
    if (slot.link) {
        return slot.link->Describe();
    }
    if (slot.simulated) {
        return slot.simulated->Counter().Description();
    }
    return {};
}

const sim::ISimReceiver* CTicPorts::SimulatedCounter(int port) const {
    const Slot& slot = slots.at(static_cast<std::size_t>(port - 1));
    return slot.simulated ? &slot.simulated->Counter() : nullptr;
}

void CTicPorts::Report(std::string text) {
    // Callable from any thread; the text is moved into the task, which shows it on the engine
    // thread.
    loop.Post([this, token = std::weak_ptr<bool>(alive), line = std::move(text)] {
        if (token.lock()) {
            notifier.Notify(NoticeKind::Warning, line);
        }
    });
}

void CTicPorts::Drain() {
    while (!queue.Empty()) {
        // Checked before every item, so items after a sawtooth change are processed with sign
        // detection restarted on every port.
        if (sawtoothChanged && sawtoothChanged()) {
            processor.ResetAllSawtooth();
        }
        const std::string item = queue.Pop();
        // With no context source, a default TicItemContext is used.
        processor.ProcessTicItem(item, context ? context() : TicItemContext{});
    }
    // Called once the queue is empty, as PermitNotifications does for the first notification.
    queue.ReleasePost();
}

std::vector<StabilityPoint> CTicPorts::SeriesStability(int port) {
    constexpr double kSecondsPerUs = 1e-6;
    phase.clear();
    phase.reserve(CTicProcessor::kSeriesLimit);
    for (const TicSample& sample : processor.Series(port)) {
        // Microseconds are converted to seconds: 17.5 µs becomes 1.75e-5 s. Tau0 is 1 s, and
        // `phase` is reused across calls.
        phase.push_back(PhaseSample{sample.gpsTime, sample.correctedUs * kSecondsPerUs});
    }
    return PhaseStability(phase, 1.0);
}

}  // namespace horalux
