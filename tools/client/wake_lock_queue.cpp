/*
 * Builds the wake-lock queue on a QueueFile with its own writer, writes acknowledgement counts
 * into it and wakes the service through the queue's event flag. The two free functions pick out
 * the wake-up handles and count which events to acknowledge.
 */
#include "tools/client/wake_lock_queue.h"

#include <algorithm>
#include <new>
#include <utility>

#include "android/hardware/sensors/ISensors.h"

namespace qelvo::client {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorInfo;
using ::aidl::android::hardware::sensors::SensorType;

std::optional<WakeLockQueue> WakeLockQueue::create(uint32_t capacity) {
    auto file = fmq::QueueFile::create("qelvo-wake-lock-queue", capacity, sizeof(int32_t));
    if (!file) return std::nullopt;
    // Our own writer on the file: the counters start at 0 and the service resets them again
    // when it attaches, before any event is read here.
    auto writer = std::make_unique<Writer>(file->descriptor<int32_t>(), false);
    if (!writer->isValid()) return std::nullopt;
    return WakeLockQueue(std::move(*file), std::move(writer));
}

WakeLockQueue::Descriptor WakeLockQueue::descriptor() const {
    return file_.descriptor<int32_t>();
}

bool WakeLockQueue::acknowledge(int32_t handled) {
    // Zero or negative counts are refused before writing, so a chunk with no wake-up events writes
    // nothing and raises no flag.
    if (handled <= 0 || !writer_->write(&handled, 1)) return false;
    if (auto* flag = writer_->getEventFlag()) {
        (void)flag->wake(static_cast<uint32_t>(ISensors::WAKE_LOCK_QUEUE_FLAG_BITS_DATA_WRITTEN));
    }
    return true;
}

std::vector<int32_t> wake_up_handles(const std::vector<SensorInfo>& sensors) {
    std::vector<int32_t> out;
    for (const SensorInfo& s : sensors) {
        if ((s.flags & SensorInfo::SENSOR_FLAG_BITS_WAKE_UP) != 0) out.push_back(s.sensorHandle);
    }
    return out;
}

int32_t wake_up_count(std::span<const Event> events, std::span<const int32_t> wake_up) {
    int32_t n = 0;
    for (const Event& e : events) {
        // Searches `wake_up` linearly for each event. For example, events on handles 5, 5 and 7
        // plus a META_DATA event on 5, with wake_up {5}, count 2.
        if (e.sensorType != SensorType::META_DATA &&
            std::find(wake_up.begin(), wake_up.end(), e.sensorHandle) != wake_up.end()) {
            ++n;
        }
    }
    return n;
}

}  // namespace qelvo::client
