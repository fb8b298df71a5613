// Direct report channels in profile mode, stepped on the test clock: records laid out as the
// platform's format with the sampler's values, the counter from 1, the ring wrapping, each
// level's rate exact on its grid, STOP and unregister ending the writes, and every refusal of
// an untrusted argument as a status. Modes without channels answer as they always have.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "direct_test_support.h"
#include "hal/internal/direct_reports.h"
#include "profile_test_support.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::sensors::ISensors;
using ::aidl::android::hardware::sensors::SensorType;
using RateLevel = ISensors::RateLevel;

constexpr int32_t kAccel = 1;
constexpr int32_t kGyro = 2;
constexpr int32_t kMag = 3;
constexpr int32_t kGravity = 4;
constexpr int32_t kAccelUncal = 9;
constexpr uint32_t kSeed = 5489;

size_t index_in(const profile::DeviceProfile& p, int32_t handle) {
    return static_cast<size_t>(p.find(handle) - p.sensors.data());
}

struct DirectDevice {
    // The shipped phone: the accelerometer, gyroscope and their uncalibrated twins offer
    // VERY_FAST on a memory-file channel, the magnetometer and its twin FAST, the rest nothing.
    DirectDevice() : profile(shipped_profile("phone")), device(profile) {}

    int32_t open(const DirectMemory& memory) {
        int32_t channel = 0;
        EXPECT_TRUE(device.hal->registerDirectChannel(memory.info(), &channel).isOk());
        EXPECT_GT(channel, 0);
        return channel;
    }
    int32_t config(int32_t sensor, int32_t channel, RateLevel rate) {
        int32_t token = -1;
        const auto status = device.hal->configDirectReport(sensor, channel, rate, &token);
        EXPECT_TRUE(status.isOk()) << status.getDescription();
        return token;
    }

    std::shared_ptr<const profile::DeviceProfile> profile;
    ProfileDevice device;
};

// What a full pass of the sampler reads at a record's deadline, the sensors given at the rates
// given (handle, Hz) and the rest off: the values the record must carry.
class FullPass {
  public:
    FullPass(const profile::DeviceProfile& p, std::initializer_list<std::pair<int32_t, double>> rates)
        : profile_(p), sampler_(p, kSeed, rates_of(p, rates)), readings_(p.sensors.size()) {}

    const profile::SensorReading& at(int64_t timestamp_ns, int32_t handle) {
        const double t = static_cast<double>(timestamp_ns - kPumpStart) / 1e9;
        sampler_.sample(compute_motion_sample(params_, t), t, Surroundings{}, readings_);
        return readings_[index_in(profile_, handle)];
    }

  private:
    static std::vector<double> rates_of(const profile::DeviceProfile& p,
                                        std::initializer_list<std::pair<int32_t, double>> rates) {
        std::vector<double> out(p.sensors.size(), 0.0);
        for (const auto& [handle, hz] : rates) out[index_in(p, handle)] = hz;
        return out;
    }

    const profile::DeviceProfile& profile_;
    const profile::ProfileSampler sampler_;
    const DeviceParams params_ = draw_device_params(kSeed);
    std::vector<profile::SensorReading> readings_;
};

TEST(ProfileDirect, RecordsCarryTheSamplersValuesInThePlatformsLayout) {
    DirectDevice d;
    ASSERT_NE(d.profile, nullptr);
    DirectMemory memory(64 * kDirectRecordSize);
    const int32_t channel = d.open(memory);
    const int32_t accel = d.config(kAccel, channel, RateLevel::FAST);
    const int32_t uncal = d.config(kAccelUncal, channel, RateLevel::FAST);
    EXPECT_GT(accel, 0);
    EXPECT_GT(uncal, 0);
    EXPECT_NE(accel, uncal);
    d.device.run_until(50 * kMs, 1 * kMs);

    // Both sensors at FAST's nominal 200 Hz.
    FullPass expected(*d.profile, {{kAccel, 200.0}, {kAccelUncal, 200.0}});

    // 11 deadlines (0, 5, ..., 50 ms) of two sensors: counters 1..22, in slot order.
    ASSERT_EQ(memory.written(), 22u);
    for (uint32_t k = 0; k < 22; ++k) {
        SCOPED_TRACE(k);
        const DirectRecord r = memory.record(k);
        EXPECT_EQ(r.size, 104);
        EXPECT_EQ(r.atomic_counter, k + 1);
        const int64_t deadline = kPumpStart + static_cast<int64_t>(k / 2) * 5 * kMs;
        EXPECT_EQ(r.timestamp, deadline);
        EXPECT_EQ(r.flags, 0u);
        const bool is_accel = r.report_token == accel;
        EXPECT_TRUE(is_accel || r.report_token == uncal);
        EXPECT_EQ(r.sensor_type, static_cast<int32_t>(is_accel
                                                          ? SensorType::ACCELEROMETER
                                                          : SensorType::ACCELEROMETER_UNCALIBRATED));
        const profile::SensorReading& want = expected.at(deadline, is_accel ? kAccel : kAccelUncal);
        EXPECT_EQ(want.count, is_accel ? 3u : 6u);
        for (size_t v = 0; v < 16; ++v) {
            EXPECT_EQ(r.data[v], v < want.count ? want.values[v] : 0.0f) << "value " << v;
        }
    }
}

// Sensors on two channels at two levels, due together or apart: each record carries the values a
// full pass of the sampler gives its own sensor at its deadline.
TEST(ProfileDirect, EachSensorsRecordsCarryItsOwnValuesWhateverElseIsDue) {
    DirectDevice d;
    ASSERT_NE(d.profile, nullptr);
    DirectMemory fast_memory(64 * kDirectRecordSize), normal_memory(64 * kDirectRecordSize);
    const int32_t accel = d.config(kAccel, d.open(fast_memory), RateLevel::FAST);
    const int32_t gyro = d.config(kGyro, d.open(normal_memory), RateLevel::NORMAL);
    d.device.run_until(60 * kMs, 1 * kMs);

    FullPass expected(*d.profile, {{kAccel, 200.0}, {kGyro, 50.0}});
    const struct {
        const DirectMemory* memory;
        int32_t token;
        int32_t handle;
        uint32_t records;  // deadlines 0 to 60 ms
    } kChannels[] = {{&fast_memory, accel, kAccel, 13}, {&normal_memory, gyro, kGyro, 4}};
    for (const auto& c : kChannels) {
        SCOPED_TRACE(::testing::Message() << "handle " << c.handle);
        ASSERT_EQ(c.memory->written(), c.records);
        for (const DirectRecord& r : c.memory->records()) {
            if (r.atomic_counter == 0) continue;  // a slot never written
            EXPECT_EQ(r.report_token, c.token);
            const profile::SensorReading& want = expected.at(r.timestamp, c.handle);
            for (size_t v = 0; v < 3; ++v) {
                EXPECT_EQ(r.data[v], want.values[v]) << "at " << r.timestamp << ", value " << v;
            }
        }
    }
}

TEST(ProfileDirect, RingWrapsAtTheEndOfTheMemory) {
    DirectDevice d;
    // Room for three records and part of a fourth, which is never written.
    DirectMemory memory(3 * kDirectRecordSize + 50);
    const int32_t channel = d.open(memory);
    d.config(kAccel, channel, RateLevel::NORMAL);
    d.device.run_until(120 * kMs, 1 * kMs);  // deadlines 0, 20, ..., 120 ms: 7 records
    const std::vector<DirectRecord> slots = memory.records();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].atomic_counter, 7u);
    EXPECT_EQ(slots[1].atomic_counter, 5u);
    EXPECT_EQ(slots[2].atomic_counter, 6u);
    EXPECT_EQ(slots[0].timestamp, kPumpStart + 120 * kMs);
    EXPECT_EQ(slots[1].timestamp, kPumpStart + 80 * kMs);
    EXPECT_EQ(slots[2].timestamp, kPumpStart + 100 * kMs);
}

TEST(ProfileDirect, EachLevelIsExactOnItsGrid) {
    const struct {
        RateLevel level;
        int64_t period_ns;
    } kLevels[] = {
        {RateLevel::NORMAL, 20'000'000},
        {RateLevel::FAST, 5'000'000},
        {RateLevel::VERY_FAST, 1'250'000},
    };
    for (const auto& c : kLevels) {
        SCOPED_TRACE(static_cast<int>(c.level));
        DirectDevice d;
        DirectMemory memory(1024 * kDirectRecordSize);
        const int32_t channel = d.open(memory);
        // Configured off the grid: the first record waits for the next grid point.
        g_test_clock = kPumpStart + 300'000;
        d.config(kGyro, channel, c.level);
        d.device.run_until(kSec, 700'000);  // a step that is no period's divisor
        const uint32_t n = memory.written();
        EXPECT_EQ(static_cast<int64_t>(n), kSec / c.period_ns);
        for (uint32_t k = 0; k < n; ++k) {
            const DirectRecord r = memory.record(k);
            ASSERT_EQ(r.atomic_counter, k + 1);
            ASSERT_EQ(r.timestamp, kPumpStart + static_cast<int64_t>(k + 1) * c.period_ns);
        }
    }
}

TEST(ProfileDirect, StopAndUnregisterEndTheWrites) {
    DirectDevice d;
    DirectMemory memory(256 * kDirectRecordSize);
    const int32_t channel = d.open(memory);
    d.config(kAccel, channel, RateLevel::NORMAL);
    d.config(kGyro, channel, RateLevel::NORMAL);
    d.device.run_until(100 * kMs, kMs);
    EXPECT_EQ(memory.written(), 12u);

    // STOP of one sensor: only the other goes on; it answers token 0.
    EXPECT_EQ(d.config(kAccel, channel, RateLevel::STOP), 0);
    d.device.run_until(200 * kMs, kMs);
    EXPECT_EQ(memory.written(), 17u);
    for (uint32_t k = 12; k < 17; ++k) {
        EXPECT_EQ(memory.record(k).sensor_type, static_cast<int32_t>(SensorType::GYROSCOPE));
    }
    // STOP of sensor -1 stops every sensor of the channel.
    d.config(kAccel, channel, RateLevel::NORMAL);
    EXPECT_EQ(d.config(-1, channel, RateLevel::STOP), 0);
    d.device.run_until(300 * kMs, kMs);
    EXPECT_EQ(memory.written(), 17u);

    // Unregistering stops its sensors; the handle is gone, and a second unregister is ok.
    d.config(kGyro, channel, RateLevel::FAST);
    d.device.run_until(310 * kMs, kMs);
    const uint32_t before = memory.written();
    EXPECT_GT(before, 17u);
    EXPECT_TRUE(d.device.hal->unregisterDirectChannel(channel).isOk());
    d.device.run_until(400 * kMs, kMs);
    EXPECT_EQ(memory.written(), before);
    int32_t token = 0;
    EXPECT_EQ(exception_of(d.device.hal->configDirectReport(kGyro, channel, RateLevel::FAST, &token)),
              EX_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(d.device.hal->unregisterDirectChannel(channel).isOk());
}

// describe's "direct": each open channel by handle, its started sensors with their level and the
// records written to it, which a reader of the ring counts the same.
TEST(ProfileDirect, DescribeCountsEachStartedSensorsRecords) {
    DirectDevice d;
    const auto described = [&] {
        nlohmann::json out = nlohmann::json::object();
        d.device.mode().describe_state(out);
        return out.at("direct");
    };
    EXPECT_EQ(described(), nlohmann::json::array());

    DirectMemory first(256 * kDirectRecordSize);
    DirectMemory second(256 * kDirectRecordSize);
    const int32_t a = d.open(first);
    const int32_t b = d.open(second);
    d.config(kAccel, a, RateLevel::NORMAL);
    d.config(kGyro, a, RateLevel::FAST);
    d.config(kMag, b, RateLevel::FAST);
    d.device.run_until(100 * kMs, kMs);

    // NORMAL: deadlines 0, 20, ..., 100 ms; FAST: 0, 5, ..., 100 ms.
    const nlohmann::json want = {
        {{"handle", a},
         {"sensors",
          {{{"handle", kAccel}, {"level", 1}, {"records", 6}},
           {{"handle", kGyro}, {"level", 2}, {"records", 21}}}}},
        {{"handle", b}, {"sensors", {{{"handle", kMag}, {"level", 2}, {"records", 21}}}}}};
    EXPECT_EQ(described(), want);
    EXPECT_EQ(first.written(), 27u);
    EXPECT_EQ(second.written(), 21u);

    // A stopped sensor leaves the list; an unregistered channel too.
    d.config(kAccel, a, RateLevel::STOP);
    EXPECT_TRUE(d.device.hal->unregisterDirectChannel(b).isOk());
    const nlohmann::json after = {
        {{"handle", a}, {"sensors", {{{"handle", kGyro}, {"level", 2}, {"records", 21}}}}}};
    EXPECT_EQ(described(), after);
}

TEST(ProfileDirect, TokensAreFreshForEveryStart) {
    DirectDevice d;
    DirectMemory a(8 * kDirectRecordSize), b(8 * kDirectRecordSize);
    const int32_t ca = d.open(a), cb = d.open(b);
    EXPECT_NE(ca, cb);
    std::map<int32_t, int> seen;
    for (int32_t channel : {ca, cb}) {
        for (int32_t sensor : {kAccel, kGyro}) {
            for (RateLevel level : {RateLevel::NORMAL, RateLevel::FAST}) {
                const int32_t token = d.config(sensor, channel, level);
                EXPECT_GT(token, 0);
                EXPECT_EQ(++seen[token], 1) << "token " << token << " given twice";
            }
        }
    }
}

// A regular file: neither a memfd nor sealable.
::ndk::ScopedFileDescriptor temp_file(size_t bytes) {
    char path[] = "/tmp/qelvo-direct-XXXXXX";
    ::ndk::ScopedFileDescriptor fd(::mkstemp(path));
    ::unlink(path);
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
    return fd;
}

TEST(ProfileDirect, RegisterRefusesUntrustedMemory) {
    DirectDevice d;
    DirectMemory sealed(4096);
    DirectMemory unsealed(4096, /*sealed=*/false);
    const auto regular = temp_file(4096);
    using Type = SharedMemInfo::SharedMemType;
    using Format = SharedMemInfo::SharedMemFormat;
    const struct Case {
        const char* what;
        std::function<SharedMemInfo()> make;
        int32_t exception;
        binder_status_t status;
    } kCases[] = {
        {"gralloc", [&] { auto m = sealed.info(); m.type = Type::GRALLOC; return m; },
         EX_UNSUPPORTED_OPERATION, STATUS_OK},
        {"type 0", [&] { auto m = sealed.info(); m.type = Type(0); return m; }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"type 7", [&] { auto m = sealed.info(); m.type = Type(7); return m; }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"format 0", [&] { auto m = sealed.info(); m.format = Format(0); return m; }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"size 0", [&] { return sealed.info(0); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"size -104", [&] { return sealed.info(-104); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"size under a record", [&] { return sealed.info(103); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"size past the file", [&] { return sealed.info(4097); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"size past the bound", [&] { return sealed.info(int32_t{65 << 20}); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"no descriptor", [&] { return DirectMemory::info_of(-1, 4096); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"two descriptors", [&] {
             auto m = sealed.info();
             m.memoryHandle.fds.emplace_back(::fcntl(sealed.fd(), F_DUPFD_CLOEXEC, 0));
             return m;
         }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"memfd not sealed", [&] { return unsealed.info(); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
        {"regular file", [&] { return DirectMemory::info_of(regular.get(), 4096); }, EX_ILLEGAL_ARGUMENT, STATUS_OK},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        int32_t channel = -5;
        const auto status = d.device.hal->registerDirectChannel(c.make(), &channel);
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(exception_of(status), c.exception);
        EXPECT_EQ(channel, -5);
    }
    // A bounded number of channels at once; one freed makes room again.
    std::vector<int32_t> open;
    for (size_t k = 0; k < DirectReports::kMaxChannels; ++k) open.push_back(d.open(sealed));
    int32_t channel = 0;
    const auto full = d.device.hal->registerDirectChannel(sealed.info(), &channel);
    EXPECT_EQ(AStatus_getStatus(full.get()), STATUS_NO_MEMORY);
    EXPECT_TRUE(d.device.hal->unregisterDirectChannel(open.back()).isOk());
    EXPECT_GT(d.open(sealed), 0);
}

TEST(ProfileDirect, ConfigRefusesWhatTheProfileDoesNotOffer) {
    DirectDevice d;
    DirectMemory memory(4096);
    const int32_t channel = d.open(memory);
    const struct Case {
        const char* what;
        int32_t sensor;
        int32_t channel;
        int32_t rate;
    } kCases[] = {
        {"unknown channel", kAccel, channel + 100, 1},
        {"channel 0", kAccel, 0, 1},
        {"negative channel", kAccel, -1, 1},
        {"unknown sensor", 99, channel, 1},
        {"sensor -1 started", -1, channel, 1},
        {"unknown sensor stopped", 99, channel, 0},
        {"stop on an unknown channel", -1, channel + 100, 0},
        {"rate 4", kAccel, channel, 4},
        {"rate -1", kAccel, channel, -1},
        {"no direct report", kGravity, channel, 1},
        {"above its level", kMag, channel, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        int32_t token = -5;
        const auto status =
            d.device.hal->configDirectReport(c.sensor, c.channel, RateLevel(c.rate), &token);
        EXPECT_EQ(exception_of(status), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(token, -5);
    }
    // Nothing of the refusals was started.
    d.device.run_until(100 * kMs, kMs);
    EXPECT_EQ(memory.written(), 0u);
}

// Each level the shipped phone offers a sensor starts it; the levels above are refused.
TEST(ProfileDirect, TheShippedPhoneOffersItsLevels) {
    const struct {
        int32_t sensor;
        int32_t fastest;  // 0: no direct report
    } kOffers[] = {{kAccel, 3}, {kGyro, 3}, {kAccelUncal, 3}, {10, 3}, {kMag, 2}, {11, 2},
                   {kGravity, 0}, {8, 0}, {12, 0}, {17, 0}};
    DirectDevice d;
    DirectMemory memory(4096);
    const int32_t channel = d.open(memory);
    for (const auto& c : kOffers) {
        for (int32_t level = 1; level <= 3; ++level) {
            SCOPED_TRACE(::testing::Message() << "handle " << c.sensor << ", level " << level);
            int32_t token = -5;
            const auto status =
                d.device.hal->configDirectReport(c.sensor, channel, RateLevel(level), &token);
            EXPECT_EQ(exception_of(status), level <= c.fastest ? EX_NONE : EX_ILLEGAL_ARGUMENT);
            EXPECT_EQ(token > 0, level <= c.fastest);
        }
    }
}

TEST(ProfileDirect, ModesWithoutChannelsAnswerAsBefore) {
    for (HalMode mode : {HalMode::kDefault, HalMode::kPlatform}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto hal = ::ndk::SharedRefBase::make<QelvoSensors>(draw_device_params(kSeed), mode);
        DirectMemory memory(4096);
        int32_t out = -5;
        EXPECT_EQ(exception_of(hal->registerDirectChannel(memory.info(), &out)), EX_UNSUPPORTED_OPERATION);
        EXPECT_EQ(exception_of(hal->configDirectReport(kAccel, 1, RateLevel::NORMAL, &out)),
                  EX_UNSUPPORTED_OPERATION);
        EXPECT_EQ(out, -5);
        EXPECT_TRUE(hal->unregisterDirectChannel(1).isOk());
    }
}

}  // namespace
}  // namespace qelvo::testing
