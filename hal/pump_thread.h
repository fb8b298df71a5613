// PumpThread: the one pump thread of a service object, running its mode's pump_loop(). Started
// by the first initialize() that succeeds in making it (through PumpStarter, under the outlet's
// control_mutex); stopped and joined by stop() or the destructor.
//
// PumpStart::kStepped makes no thread at all: start() only arms the pump, and whoever made the
// object steps the mode itself (DefaultMode::run_cycle, PlatformMode::run_all_due). The fuzzer
// needs that: each input must leave nothing running.
#pragma once

#include <atomic>
#include <thread>

#include "hal/event_outlet.h"
#include "hal/sensors_mode.h"

namespace qelvo {

enum class PumpStart { kOnInitialize, kStepped };

class PumpThread final : public PumpStarter {
  public:
    // `mode` and `outlet` must outlive this object.
    PumpThread(SensorsMode& mode, EventOutlet& outlet,
               PumpStart policy = PumpStart::kOnInitialize)
        : mode_(mode), outlet_(outlet), stepped_(policy == PumpStart::kStepped) {}
    ~PumpThread() { stop(); }
    PumpThread(const PumpThread&) = delete;
    PumpThread& operator=(const PumpThread&) = delete;

    bool started() const override { return stepped_ ? running_.load() : thread_.joinable(); }
    bool start() override;

    // Clears `running` under control_mutex (so a pump about to wait cannot miss it), wakes the
    // pump and joins it: waits out its current sleep, at most 20 ms in the default mode. Not
    // from the pump thread; at most one caller at a time.
    void stop() EXCLUDES(outlet_.control_mutex);

  private:
    SensorsMode& mode_;
    EventOutlet& outlet_;
    const bool stepped_;
    std::atomic<bool> running_{false};
    std::thread thread_;  // started under control_mutex
};

}  // namespace qelvo
