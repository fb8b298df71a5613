// What the console knows of the service, shared by the reading thread and the request
// handlers: the current connection (none while the service is away), its sensors, and which of
// them the page wants on and at what rate (kept across a restart of the service).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/client/event_format.h"
#include "tools/client/sensor_service.h"

namespace qelvo::console {

struct SensorChoice {
    bool enabled = true;
    double rate_hz = 0.0;  // 0: none asked
};

class ConsoleState {
  public:
    void connected(std::shared_ptr<const client::SensorService> service,
                   std::vector<client::SensorInfo> sensors);
    void disconnected(std::string reason);

    std::shared_ptr<const client::SensorService> service() const;
    std::vector<client::SensorInfo> sensors() const;
    // Handles the page wants streaming, and a rate text for RateSpec ("" when none is asked).
    std::vector<int32_t> enabled_handles() const;
    std::string rate_text() const;

    // Control operations: "" on success, else a one-line reason.
    std::string set_enabled(int32_t handle, bool enabled);
    std::string set_rate(int32_t handle, double hz);
    std::string flush(int32_t handle);

    // {"state": "connected" | "absent", "message": ..., "sensors": [...]}.
    std::string status_json() const;

  private:
    bool listed_locked(int32_t handle) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const client::SensorService> service_;
    std::vector<client::SensorInfo> sensors_;
    std::map<int32_t, SensorChoice> choices_;
    std::string reason_ = "looking for the service";
};

}  // namespace qelvo::console
