// The framework's callback, handed to initialize: it keeps the service's dynamic-sensor notices
// (a sensor connected, with its sensor-list entry; a handle gone) until the session takes them.
// Binder threads (or the one serving thread of a process without a pool) call the notices; the
// session takes them from its own thread. Both notices succeed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>

#include "android/hardware/sensors/BnSensorsCallback.h"
#include "android/hardware/sensors/SensorInfo.h"
#include "qelvo/mutex.h"

namespace qelvo::client {

// One sensor's coming or going, as the callback heard it.
struct DynamicNotice {
    bool connected = false;
    int32_t handle = 0;
    std::string name;  // empty for a disconnection (the notice carries only the handle)
};

class FrameworkCallback : public ::aidl::android::hardware::sensors::BnSensorsCallback {
  public:
    using SensorInfo = ::aidl::android::hardware::sensors::SensorInfo;

    ::ndk::ScopedAStatus onDynamicSensorsConnected(const std::vector<SensorInfo>& infos) override {
        MutexLock lock(mutex_);
        for (const SensorInfo& s : infos) {
            notices_.push_back({true, s.sensorHandle, s.name});
            connected_.push_back(s);
        }
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus onDynamicSensorsDisconnected(const std::vector<int32_t>& handles) override {
        MutexLock lock(mutex_);
        for (const int32_t h : handles) notices_.push_back({false, h, {}});
        return ::ndk::ScopedAStatus::ok();
    }

    // The notices heard since the last take, oldest first.
    std::vector<DynamicNotice> take() {
        MutexLock lock(mutex_);
        return std::exchange(notices_, {});
    }
    // Every sensor-list entry a connection notice carried, oldest first (kept).
    std::vector<SensorInfo> connected_infos() const {
        MutexLock lock(mutex_);
        return connected_;
    }

  private:
    mutable Mutex mutex_;
    std::vector<DynamicNotice> notices_ GUARDED_BY(mutex_);
    std::vector<SensorInfo> connected_ GUARDED_BY(mutex_);
};

}  // namespace qelvo::client
