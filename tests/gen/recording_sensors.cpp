/*
 * Implements the recording test doubles. Each ISensors operation formats its arguments into one
 * line and passes it to record(), which appends it under the mutex and then answers with fail_with
 * or ok. initialize also stores the callback and calls it back before recording. getSensorsList
 * turns the lines recorded so far into sensor names, so a caller in another process can read them
 * back.
 */
#include "recording_sensors.h"

#include <fcntl.h>
#include <unistd.h>

namespace qelvo::testing {

namespace {

// Summarises a queue descriptor as quantum, flags, grantor count and each fd's file content
// followed by a comma, for example "q=96 f=1 g=3 fds=ring,".
template <typename Descriptor>
std::string describe(const Descriptor& d) {
    std::string s = "q=" + std::to_string(d.quantum) + " f=" + std::to_string(d.flags) +
                    " g=" + std::to_string(d.grantors.size()) + " fds=";
    for (const auto& fd : d.handle.fds) s += content_of(fd.get()) + ",";
    return s;
}

}  // namespace

// fcntl(F_GETFD) fails on a descriptor that isn't open, which gives "closed" without attempting a
// read.
std::string content_of(int fd) {
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) return "closed";
    char buf[64];
    // pread at offset 0 reads from the start without moving the descriptor's file offset, and
    // takes at most 64 bytes.
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    return n < 0 ? "unreadable" : std::string(buf, static_cast<size_t>(n));
}

// The line is stored before fail_with is checked, so a refused call still shows in calls().
ndk::ScopedAStatus RecordingSensors::record(std::string line) {
    MutexLock lock(mutex_);
    calls_.push_back(std::move(line));
    if (fail_with != EX_NONE) return ndk::ScopedAStatus::fromExceptionCode(fail_with);
    return ndk::ScopedAStatus::ok();
}

// Returns a copy taken under the lock, so callers can iterate while other threads keep recording.
std::vector<std::string> RecordingSensors::calls() {
    MutexLock lock(mutex_);
    return calls_;
}

std::shared_ptr<ISensorsCallback> RecordingSensors::last_callback() {
    MutexLock lock(mutex_);
    return callback_;
}

ndk::ScopedAStatus RecordingSensors::activate(int32_t sensorHandle, bool enabled) {
    return record("activate " + std::to_string(sensorHandle) + " " + std::to_string(enabled));
}

ndk::ScopedAStatus RecordingSensors::batch(int32_t sensorHandle, int64_t samplingPeriodNs,
                                           int64_t maxReportLatencyNs) {
    return record("batch " + std::to_string(sensorHandle) + " " + std::to_string(samplingPeriodNs) +
                  " " + std::to_string(maxReportLatencyNs));
}

// The result is set even when record() then fails. Channel 4 at rate 2 gives 42, and channel 2 at
// rate 1 gives 21.
ndk::ScopedAStatus RecordingSensors::configDirectReport(int32_t sensorHandle, int32_t channelHandle,
                                                        RateLevel rate, int32_t* result) {
    *result = channelHandle * 10 + static_cast<int32_t>(rate);
    return record("configDirectReport " + std::to_string(sensorHandle) + " " +
                  std::to_string(channelHandle) + " " + std::to_string(static_cast<int>(rate)));
}

ndk::ScopedAStatus RecordingSensors::flush(int32_t sensorHandle) {
    return record("flush " + std::to_string(sensorHandle));
}

ndk::ScopedAStatus RecordingSensors::getSensorsList(std::vector<SensorInfo>* result) {
    // Lines are copied before this call records itself, so the list holds only earlier calls, each
    // named by its line with its index as the handle.
    std::vector<std::string> lines = calls();
    for (size_t i = 0; i < lines.size(); ++i) {
        SensorInfo info;
        info.sensorHandle = static_cast<int32_t>(i);
        info.name = lines[i];
        result->push_back(std::move(info));
    }
    return record("getSensorsList");
}

ndk::ScopedAStatus RecordingSensors::initialize(const EventQueueDescriptor& eventQueue,
                                                const WakeLockQueueDescriptor& wakeLock,
                                                const std::shared_ptr<ISensorsCallback>& callback) {
    {
        MutexLock lock(mutex_);
        callback_ = callback;
    }
    // Each callback operation is called once, with fixed handles; their statuses are ignored.
    if (callback != nullptr) {
        SensorInfo added;
        added.sensorHandle = 0x5F000001;
        added.name = "dynamic";
        (void)callback->onDynamicSensorsConnected({added});
        (void)callback->onDynamicSensorsDisconnected({0x5F000001, 7});
    }
    return record("initialize " + describe(eventQueue) + " | " + describe(wakeLock) +
                  " | cb=" + (callback == nullptr ? "none" : "set"));
}

ndk::ScopedAStatus RecordingSensors::injectSensorData(const Event& event) {
    // Recorded like the others, but always answers EX_UNSUPPORTED_OPERATION, even when fail_with
    // is EX_NONE.
    record("injectSensorData " + std::to_string(event.sensorHandle) + " " +
           std::to_string(event.timestamp) +
           " tag=" + std::to_string(static_cast<int>(event.payload.getTag())));
    return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

ndk::ScopedAStatus RecordingSensors::registerDirectChannel(const SharedMemInfo& mem,
                                                           int32_t* result) {
    *result = mem.size;
    std::string fds;
    for (const auto& fd : mem.memoryHandle.fds) fds += content_of(fd.get()) + ",";
    return record("registerDirectChannel " + std::to_string(static_cast<int>(mem.type)) + " " +
                  std::to_string(static_cast<int>(mem.format)) + " " + std::to_string(mem.size) +
                  " fds=" + fds);
}

ndk::ScopedAStatus RecordingSensors::setOperationMode(OperationMode mode) {
    return record("setOperationMode " + std::to_string(static_cast<int>(mode)));
}

ndk::ScopedAStatus RecordingSensors::unregisterDirectChannel(int32_t channelHandle) {
    return record("unregisterDirectChannel " + std::to_string(channelHandle));
}

// Builds the line before taking the lock, for example "connected 40:hinge".
ndk::ScopedAStatus RecordingCallback::onDynamicSensorsConnected(
    const std::vector<SensorInfo>& infos) {
    std::string line = "connected";
    for (const auto& i : infos) line += " " + std::to_string(i.sensorHandle) + ":" + i.name;
    MutexLock lock(mutex_);
    calls_.push_back(line);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus RecordingCallback::onDynamicSensorsDisconnected(
    const std::vector<int32_t>& handles) {
    std::string line = "disconnected";
    for (int32_t h : handles) line += " " + std::to_string(h);
    MutexLock lock(mutex_);
    calls_.push_back(line);
    return ndk::ScopedAStatus::ok();
}

std::vector<std::string> RecordingCallback::calls() {
    MutexLock lock(mutex_);
    return calls_;
}

}  // namespace qelvo::testing
