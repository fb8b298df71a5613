// One streaming session, as the framework drives the HAL: make an event queue and a wake-lock
// queue, pass them with a callback binder to initialize, activate the sensors, read events as
// the queue's flag wakes us, and deactivate what was activated on the way out.
//
// Never hangs: every wait has a deadline of at most 100 ms, after which the stop flag, the
// duration and the service's death are checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "android/hardware/sensors/Event.h"
#include "tools/client/framework_callback.h"
#include "tools/client/latency_spec.h"
#include "tools/client/rate_spec.h"
#include "tools/client/sensor_service.h"

namespace qelvo::client {

// Receives what the session reads. One thread.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // A chunk of events read at `read_ns` (the reader's monotonic clock right after the read).
    virtual void on_events(std::span<const ::aidl::android::hardware::sensors::Event> events,
                           int64_t read_ns) = 0;
    // A dynamic sensor's notice the framework callback heard (taken about every 100 ms, after
    // the events read before it).
    virtual void on_dynamic(const DynamicNotice& /*notice*/) {}
    // About every 100 ms, and once at the end.
    virtual void on_tick(bool /*final*/) {}
    // True when the output is gone (a closed pipe): the session ends.
    virtual bool failed() const { return false; }
};

// Set from a signal handler: ends the session at its next check.
void request_stop();
// SIGINT, SIGTERM and SIGHUP request a stop (so the sensors are deactivated and the endpoint
// socket removed on the way out); SIGPIPE is ignored (a closed output shows as a failed write
// instead, and the session ends as if stopped).
void install_stop_signals();

// Runs a session until `duration_s` has passed (none: until stopped). Ok when it ended
// normally, otherwise an Error with a one-line reason (the service died or refused a call).
// With `rates` or `latencies`, each sensor that has a rate or a latency in them is batched just
// before it is activated: at its rate's period (without one, kUnratedPeriodNs, which the
// service clamps into the sensor's limits as it does a never-batched sensor's) and its latency
// (without one, 0). The events of the `wake_up` handles (wake_up_handles() of the list) are
// acknowledged through the wake-lock queue once the sink has them, as the framework does; none
// when it is empty.
inline constexpr int64_t kUnratedPeriodNs = 200'000'000;
Status run_stream(const SensorService& service, const std::vector<int32_t>& sensors,
                  std::optional<double> duration_s, EventSink& sink,
                  const RateSpec* rates = nullptr, const LatencySpec* latencies = nullptr,
                  std::span<const int32_t> wake_up = {});

}  // namespace qelvo::client
