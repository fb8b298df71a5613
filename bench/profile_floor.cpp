// The CPU-use floor for the pump serving the `phone` profile at its heaviest load: accelerometer,
// gyroscope and their uncalibrated twins at 400 Hz, the magnetometer at 100 Hz, and gravity,
// linear acceleration, the rotation vector, the game and the geomagnetic rotation vectors at
// 200 Hz. Every rate divides 400 Hz, so the pump's deadlines fall on one 2.5 ms grid; at each this
// program sleeps to the absolute deadline on the boot-time clock, fills the events due there
// (4, 9 or 10 of them: the same count, types, payload members and size as the service's, with
// cheap values), writes them with one write into a real event queue of the transport library
// and makes the one futex wake of its event flag. It does nothing else: no lock, no motion, no
// error model. scripts/measure-profile.sh measures it beside the service.
//
// The queue's reader is a child process that waits on the event flag and reads every event, as
// the framework (or qelvo-sensorctl) does for the service: each wake finds a waiter, so the
// floor's wakes cost what the pump's do. The child's CPU is its own, not the floor's.
//
//   qelvo-profile-floor [SECONDS]    default 0: run until killed
//
// With SECONDS > 0 it stops after SECONDS · 400 wakes and prints
// "wakes W, events E, written N" (N < E when a write was refused); exit status 0 when all were
// written, 1 otherwise, 2 for a bad argument or a queue that could not be made.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "android/hardware/common/fmq/SynchronizedReadWrite.h"
#include "android/hardware/sensors/Event.h"
#include "android/hardware/sensors/SensorType.h"
#include "transport/aidl_message_queue.h"
#include "transport/event_queue_reader.h"

namespace {

using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorType;
using Payload = Event::EventPayload;
using Queue =
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

constexpr int64_t kGridNs = 2'500'000;  // 400 Hz
constexpr size_t kQueueSlots = 4096;  // a second of wakes: a reader held up loses nothing

enum class Member { vec3, uncal, vec4, data };

// The load, with the handles of etc/profiles/phone.json. `every` counts grid steps.
struct Due {
    int32_t handle;
    SensorType type;
    Member member;
    uint32_t every;
};
constexpr Due kLoad[] = {
    {1, SensorType::ACCELEROMETER, Member::vec3, 1},
    {2, SensorType::GYROSCOPE, Member::vec3, 1},
    {9, SensorType::ACCELEROMETER_UNCALIBRATED, Member::uncal, 1},
    {10, SensorType::GYROSCOPE_UNCALIBRATED, Member::uncal, 1},
    {3, SensorType::MAGNETIC_FIELD, Member::vec3, 4},
    {4, SensorType::GRAVITY, Member::vec3, 2},
    {5, SensorType::LINEAR_ACCELERATION, Member::vec3, 2},
    {6, SensorType::ROTATION_VECTOR, Member::data, 2},
    {7, SensorType::GAME_ROTATION_VECTOR, Member::vec4, 2},
    {17, SensorType::GEOMAGNETIC_ROTATION_VECTOR, Member::data, 2},
};

// Fills the events due at grid step `step` (deadline `t_ns`) into `batch`; returns their count.
size_t fill_due(uint64_t step, int64_t t_ns, std::array<Event, std::size(kLoad)>& batch) {
    const auto v = static_cast<float>(step & 0xffu) * 0.01f;  // cheap, changing values
    size_t n = 0;
    for (const Due& due : kLoad) {
        if (step % due.every != 0) continue;
        Event& e = batch[n++];
        e.timestamp = t_ns;
        e.sensorHandle = due.handle;
        e.sensorType = due.type;
        switch (due.member) {
            case Member::vec3: e.payload.set<Payload::vec3>(Payload::Vec3{v, -v, 9.8f, {}}); break;
            case Member::uncal:
                e.payload.set<Payload::uncal>(Payload::Uncal{v, -v, 9.8f, 0.01f, 0.02f, 0.03f});
                break;
            case Member::vec4: e.payload.set<Payload::vec4>(Payload::Vec4{0.0f, 0.0f, v, 1.0f}); break;
            case Member::data: {
                Payload::Data data;
                data.values[2] = v;
                data.values[3] = 1.0f;
                data.values[4] = -1.0f;  // heading accuracy unknown
                e.payload.set<Payload::data>(data);
                break;
            }
        }
    }
    return n;
}

int64_t ns_of(const timespec& ts) { return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec; }

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
    if (argc > 2 || !std::isfinite(seconds) || seconds < 0.0 || seconds > 1e6) return 2;
    const auto wakes = static_cast<uint64_t>(std::llround(seconds * 1e9 / kGridNs));

    auto reader = qelvo::EventQueueReader::create(kQueueSlots);
    if (!reader) return 2;
    Queue queue(reader->descriptor());
    android::hardware::EventFlag* flag = queue.getEventFlag();
    if (!queue.isValid() || flag == nullptr) return 2;

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        // The reader: it goes with the writer.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        std::array<Event, 64> taken{};
        for (;;) {
            if (!reader->wait_for_events(std::chrono::seconds(1))) continue;
            while (reader->read(taken).value_or(0) == taken.size()) {
            }
        }
    }

    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as the pump: deadlines are absolute
    std::array<Event, std::size(kLoad)> batch{};
    uint64_t events = 0, written = 0;
    timespec deadline{};
    ::clock_gettime(CLOCK_BOOTTIME, &deadline);
    for (uint64_t step = 0; wakes == 0 || step < wakes; ++step) {
        deadline.tv_nsec += kGridNs;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        ::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr);
        const size_t n = fill_due(step, ns_of(deadline), batch);
        events += n;
        if (queue.write(batch.data(), n)) {
            written += n;
            flag->wake(1);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::printf("wakes %llu, events %llu, written %llu\n", static_cast<unsigned long long>(wakes),
                static_cast<unsigned long long>(events), static_cast<unsigned long long>(written));
    return written == events ? 0 : 1;
}
