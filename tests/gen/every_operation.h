// One call of every ISensors operation, and of both ISensorsCallback operations through the
// callback handed to initialize, checked from the client's side: statuses, results, and what
// the RecordingSensors behind `sensors` says it received. Descriptors travel as memfds whose
// content the service reads back.
#pragma once

#include <gtest/gtest.h>

#include "android/hardware/sensors/ISensors.h"
#include "tests/support/fd_util.h"
#include "recording_sensors.h"

namespace qelvo::testing {

// Three grantors, two of 8 bytes at offsets 0 and 8 and a data region of quantum × 10 bytes at 16,
// and one memfd per content; the service echoes these as "q=96 f=1 g=3 fds=ring,flag,".
template <typename Descriptor>
Descriptor queue_descriptor(int32_t quantum, std::vector<std::string> contents) {
    Descriptor d;
    d.grantors = {{0, 0, 8}, {0, 8, 8}, {0, 16, quantum * 10}};
    for (const std::string& c : contents) d.handle.fds.push_back(memfd_with(c));
    d.quantum = quantum;
    d.flags = 1;
    return d;
}

// The RecordingSensors behind `sensors` reports the calls it received as the names of its sensor
// list, so the list is read only after every other operation.
inline void run_every_operation(ISensors& sensors,
                                const std::shared_ptr<RecordingCallback>& callback) {
    using aidl::android::hardware::sensors::SensorStatus;
    using Payload = Event::EventPayload;

    EXPECT_TRUE(sensors.activate(3, true).isOk());
    EXPECT_TRUE(sensors.batch(2, 20'000'000, 100'000'000).isOk());
    int32_t report = 0;
    // 42 is the report value this service returns; RateLevel::FAST is recorded as 2.
    EXPECT_TRUE(sensors.configDirectReport(1, 4, ISensors::RateLevel::FAST, &report).isOk());
    EXPECT_EQ(report, 42);
    EXPECT_TRUE(sensors.flush(4).isOk());
    auto events = queue_descriptor<ISensors::EventQueueDescriptor>(96, {"ring", "flag"});
    auto wake = queue_descriptor<ISensors::WakeLockQueueDescriptor>(4, {"wake"});
    EXPECT_TRUE(sensors.initialize(events, wake, callback).isOk());
    Event e;
    e.timestamp = 123456789;
    e.sensorHandle = 1;
    e.payload.set<Payload::vec3>(Payload::Vec3{1, 2, 3, SensorStatus::ACCURACY_HIGH});
    // Refused with EX_UNSUPPORTED_OPERATION, yet recorded as "injectSensorData 1 123456789 tag=0",
    // the tag of vec3.
    ndk::ScopedAStatus refused = sensors.injectSensorData(e);
    EXPECT_EQ(refused.getExceptionCode(), EX_UNSUPPORTED_OPERATION);
    ISensors::SharedMemInfo mem;
    mem.type = ISensors::SharedMemInfo::SharedMemType::ASHMEM;
    mem.format = ISensors::SharedMemInfo::SharedMemFormat::SENSORS_EVENT;
    mem.size = 4096;
    mem.memoryHandle.fds.push_back(memfd_with("direct"));
    int32_t channel = 0;
    EXPECT_TRUE(sensors.registerDirectChannel(mem, &channel).isOk());
    // The returned channel equals the 4096 given as mem.size.
    EXPECT_EQ(channel, 4096);
    EXPECT_TRUE(sensors.setOperationMode(ISensors::OperationMode::DATA_INJECTION).isOk());
    // Handle 9 was never registered, yet the call succeeds and is recorded.
    EXPECT_TRUE(sensors.unregisterDirectChannel(9).isOk());

    std::vector<SensorInfo> seen;
    ASSERT_TRUE(sensors.getSensorsList(&seen).isOk());
    std::vector<std::string> names;
    for (const SensorInfo& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "activate 3 1",
                         "batch 2 20000000 100000000",
                         "configDirectReport 1 4 2",
                         "flush 4",
                         "initialize q=96 f=1 g=3 fds=ring,flag, | q=4 f=1 g=3 fds=wake, | cb=set",
                         "injectSensorData 1 123456789 tag=0",
                         "registerDirectChannel 1 1 4096 fds=direct,",
                         "setOperationMode 1",
                         "unregisterDirectChannel 9",
                     }));
    // Both calls reach the client through the callback passed to initialize, so they require
    // initialize to have run.
    EXPECT_EQ(callback->calls(), (std::vector<std::string>{"connected 1593835521:dynamic",
                                                           "disconnected 1593835521 7"}));
}

}  // namespace qelvo::testing
