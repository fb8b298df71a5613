// The event-queue writer's attach from a hostile descriptor, and writes into what it attached:
// grantors, quantum, flags, the native handle's fds and ints, the memfds' size and seals, the
// files cut after the attach and the counters moved by the "reader" (queue_input.h). The writer
// must refuse what it cannot use safely: no crash (a cut file under a mapping would raise
// SIGBUS), no byte written outside the regions its grantors name, no leak of memory or
// descriptors, and no write accepted without room for it in the ring.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "android/hardware/sensors/Event.h"
#include "fd_budget.h"
#include "queue_input.h"
#include "transport/aidl_message_queue.h"

namespace {

using ::aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using ::aidl::android::hardware::sensors::Event;
using ::aidl::android::hardware::sensors::SensorType;
using EventQueue = ::android::AidlMessageQueue<Event, SynchronizedReadWrite>;
using namespace qelvo::fuzz;

void fail(const char* what) {
    std::fprintf(stderr, "queue_attach: %s\n", what);
    std::abort();
}

ndk::ScopedFileDescriptor make_memfd(const QueueInput& in) {
    const unsigned flags = MFD_CLOEXEC | ((in.file & kAllowSealing) ? MFD_ALLOW_SEALING : 0u);
    ndk::ScopedFileDescriptor fd(memfd_create("fuzz-queue", flags));
    if (fd.get() < 0 || ftruncate(fd.get(), in.file_size) != 0) return ndk::ScopedFileDescriptor();
    int seals = 0;
    if (in.file & kSealShrink) seals |= F_SEAL_SHRINK;
    if (in.file & kSealGrow) seals |= F_SEAL_GROW;
    if (in.file & kSealWrite) seals |= F_SEAL_WRITE;
    if (in.file & kSealFutureWrite) seals |= F_SEAL_FUTURE_WRITE;
    if (seals != 0) (void)fcntl(fd.get(), F_ADD_SEALS, seals);  // refused without sealing
    if (in.file & kSealSeal) (void)fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL);
    return fd;
}

// The two memfds and what the handle's descriptors are made from.
struct Files {
    ndk::ScopedFileDescriptor a;
    ndk::ScopedFileDescriptor b;
    ndk::ScopedFileDescriptor pipe_read;
    ndk::ScopedFileDescriptor pipe_write;

    explicit Files(const QueueInput& in) : a(make_memfd(in)), b(make_memfd(in)) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            pipe_read.reset(p[0]);
            pipe_write.reset(p[1]);
        }
    }

    // A descriptor of the handle, owned by it; -1 for kInvalidFd or a failed dup.
    ndk::ScopedFileDescriptor make(FdKind kind) const {
        switch (kind) {
            case kMemfdA:
            case kMemfdADup:
                return a.dup();
            case kMemfdB:
                return b.dup();
            case kDevNull:
                return ndk::ScopedFileDescriptor(open("/dev/null", O_RDWR | O_CLOEXEC));
            case kPipeRead:
                return pipe_read.dup();
            default:
                return ndk::ScopedFileDescriptor();
        }
    }

    // The memfd behind `kind`, or -1.
    int memfd_of(FdKind kind) const {
        if (kind == kMemfdA || kind == kMemfdADup) return a.get();
        return kind == kMemfdB ? b.get() : -1;
    }
};

EventQueue::Descriptor descriptor(const QueueInput& in, const Files& files) {
    EventQueue::Descriptor desc;
    for (const QueueGrantor& g : in.grantors)
        desc.grantors.push_back({g.fd_index, g.offset, g.extent});
    for (FdKind kind : in.fds) desc.handle.fds.push_back(files.make(kind));
    for (uint16_t i = 0; i < in.ints; ++i) desc.handle.ints.push_back(i);
    desc.quantum = in.quantum;
    desc.flags = in.flags;
    return desc;
}

// The grantor's memfd, or -1 when its fdIndex names none.
int grantor_memfd(const QueueInput& in, const Files& files, size_t i) {
    if (i >= in.grantors.size()) return -1;
    const int32_t index = in.grantors[i].fd_index;
    if (index < 0 || static_cast<size_t>(index) >= in.fds.size()) return -1;
    return files.memfd_of(in.fds[static_cast<size_t>(index)]);
}

// Every byte of `fd` outside the regions of grantors 0 to 3 that lie in it is still 0: the
// files start zeroed, and only the counters, the ring and the flag word may be written.
void check_untouched(const QueueInput& in, const Files& files, int fd) {
    if (fd < 0) return;
    std::vector<uint8_t> bytes(in.file_size);
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
    for (size_t i = 0; i < std::min<size_t>(in.grantors.size(), 4); ++i) {
        const int other = grantor_memfd(in, files, i);
        if (other < 0 || other != fd) continue;
        const uint64_t begin = static_cast<uint64_t>(in.grantors[i].offset);
        const uint64_t end = begin + static_cast<uint64_t>(in.grantors[i].extent);
        for (uint64_t k = begin; k < end && k < bytes.size(); ++k) bytes[k] = 0;
    }
    if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) {
        fail("a write landed outside the regions its grantors name");
    }
}

Event record(size_t i) {
    Event e;
    e.timestamp = static_cast<int64_t>(0x0101010101010101 + i);
    e.sensorHandle = 1;
    e.sensorType = SensorType::ACCELEROMETER;
    Event::EventPayload::Vec3 v;
    v.x = 1.0f;
    e.payload.set<Event::EventPayload::vec3>(v);
    return e;
}

// A write of `n` slots accepted with `unread` bytes unread before it: it must have fitted.
void check_room(const EventQueue& queue, uint64_t unread, size_t n) {
    const uint64_t extent = queue.getQuantumCount() * queue.getQuantumSize();
    if (n != 0 && unread + n * queue.getQuantumSize() > extent) {
        fail("a write was accepted without room for it");
    }
}

void write_into(EventQueue& queue, const QueueInput& in) {
    std::vector<Event> events;
    for (size_t i = 0; i < in.write_events; ++i) events.push_back(record(i));
    uint64_t unread = queue.availableToReadBytes();
    if (queue.write(events.data(), events.size())) check_room(queue, unread, events.size());

    unread = queue.availableToReadBytes();
    EventQueue::MemTransaction tx;
    if (queue.beginWrite(in.commit_slots, &tx)) {
        check_room(queue, unread, in.commit_slots);
        for (size_t i = 0; i < in.commit_slots; ++i) {
            Event* slot = tx.getSlot(i);
            if (slot == nullptr) fail("a reservation holds fewer slots than it reported");
            *slot = record(i);
        }
        queue.commitWrite(in.commit_slots);
    }
    if (auto* flag = queue.getEventFlag()) (void)flag->wake(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FdBudget budget;
    const QueueInput in = QueueInput::decode(data, size);
    const Files files(in);
    {
        EventQueue queue(descriptor(in, files), true);  // the descriptor goes: duplicates kept
        if (!queue.isValid()) return 0;
        if (in.file & kCutAfterAttach) {
            // A sealed file refuses; one that shrank would fault the writes below.
            (void)!ftruncate(files.a.get(), in.cut_to);
            (void)!ftruncate(files.b.get(), in.cut_to);
        }
        if (in.file & kReaderMovesCounters) {
            const int read_fd = grantor_memfd(in, files, 0);
            const int write_fd = grantor_memfd(in, files, 1);
            if (read_fd >= 0) (void)!pwrite(read_fd, &in.read_counter, 8, in.grantors[0].offset);
            if (write_fd >= 0) (void)!pwrite(write_fd, &in.write_counter, 8, in.grantors[1].offset);
        }
        write_into(queue, in);
    }
    if (!(in.file & kCutAfterAttach)) {
        check_untouched(in, files, files.a.get());
        check_untouched(in, files, files.b.get());
    }
    return 0;
}
