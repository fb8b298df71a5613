// What the console knows of the service, shared by the reading thread and the request
// handlers: the current connection (none while the service is away), its sensors, and which of
// them the page wants on and at what rate (kept across a restart of the service).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qelvo/mutex.h"
#include "tools/client/event_format.h"
#include "tools/client/sensor_service.h"

namespace qelvo::console {

// The sampling period of `hz` in nanoseconds, for a rate in (0, 100000] Hz whose period fits
// an int64; nullopt for any other value (NaN, infinities, 0, negatives, 1e-300).
std::optional<int64_t> rate_period_ns(double hz);

struct SensorChoice {
    bool enabled = true;
    double rate_hz = 0.0;  // 0: none asked
};

class ConsoleState {
  public:
    void connected(std::shared_ptr<const client::SensorService> service,
                   std::vector<client::SensorInfo> sensors) EXCLUDES(mutex_);
    void disconnected(std::string reason) EXCLUDES(mutex_);

    std::shared_ptr<const client::SensorService> service() const EXCLUDES(mutex_);
    std::vector<client::SensorInfo> sensors() const EXCLUDES(mutex_);
    // Handles the page wants streaming, and a rate text for RateSpec ("" when none is asked).
    std::vector<int32_t> enabled_handles() const EXCLUDES(mutex_);
    std::string rate_text() const EXCLUDES(mutex_);

    // Control operations: ok, or an Error with a one-line reason.
    Status set_enabled(int32_t handle, bool enabled) EXCLUDES(mutex_);
    Status set_rate(int32_t handle, double hz) EXCLUDES(mutex_);
    Status flush(int32_t handle) EXCLUDES(mutex_);

    // {"state": "connected" | "absent", "message": ..., "sensors": [...]}.
    std::string status_json() const EXCLUDES(mutex_);

  private:
    bool listed_locked(int32_t handle) const REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::shared_ptr<const client::SensorService> service_ GUARDED_BY(mutex_);
    std::vector<client::SensorInfo> sensors_ GUARDED_BY(mutex_);
    std::map<int32_t, SensorChoice> choices_ GUARDED_BY(mutex_);
    std::string reason_ GUARDED_BY(mutex_) = "looking for the service";
};

}  // namespace qelvo::console
