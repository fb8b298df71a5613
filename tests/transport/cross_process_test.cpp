// A writer in another process, attached through a descriptor whose fds it received over a
// socket, streams batches through the ring; this process reads them in order, woken by the
// flag, and checks every byte.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "tests/support/child_process.h"
#include "queue_test_support.h"
#include "transport/aidl_message_queue.h"
#include "transport/event_queue_reader.h"

namespace {

using namespace qelvo::testing;
using namespace std::chrono_literals;
using Queue =
    android::AidlMessageQueue<Event, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

// kMaxGrantors sizes the payload buffer on both sides and kMaxFds sizes the control buffer, so the
// sender refuses anything larger and the receiver flags a larger message as truncated.
constexpr size_t kMaxGrantors = 8;
constexpr size_t kMaxFds = 4;
constexpr auto kDeadline = 30s;

// Both processes run the same binary, so this layout matches on both ends; grantor_count tells the
// receiver how many WireGrantor records follow, and the sender always writes ints_unused as 0.
struct WireHeader {
    uint32_t grantor_count;
    int32_t quantum;
    int32_t flags;
    int32_t ints_unused;
};
// The fields of one GrantorDescriptor, copied in and out with memcpy so the byte buffer needs no
// alignment.
struct WireGrantor {
    int32_t fdIndex;
    int32_t offset;
    int64_t extent;
};

// One datagram: the numbers in the payload, the fds as SCM_RIGHTS.
bool send_descriptor(int sock, const EventDescriptor& d) {
    if (d.grantors.size() > kMaxGrantors || d.handle.fds.size() > kMaxFds) return false;
    unsigned char payload[sizeof(WireHeader) + kMaxGrantors * sizeof(WireGrantor)];
    const WireHeader h{static_cast<uint32_t>(d.grantors.size()), d.quantum, d.flags, 0};
    std::memcpy(payload, &h, sizeof(h));
    for (size_t i = 0; i < d.grantors.size(); ++i) {
        const WireGrantor g{d.grantors[i].fdIndex, d.grantors[i].offset, d.grantors[i].extent};
        std::memcpy(payload + sizeof(h) + i * sizeof(g), &g, sizeof(g));
    }
    // Only the used part is sent: for example, 4 grantors give sizeof(WireHeader) + 4 *
    // sizeof(WireGrantor) bytes.
    iovec iov{payload, sizeof(h) + d.grantors.size() * sizeof(WireGrantor)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(kMaxFds * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // The control length covers only the fds actually sent, for example CMSG_SPACE(sizeof(int))
    // for the queue's single fd.
    msg.msg_controllen = CMSG_SPACE(d.handle.fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(d.handle.fds.size() * sizeof(int));
    for (size_t i = 0; i < d.handle.fds.size(); ++i) {
        const int fd = d.handle.fds[i].get();
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof(fd));
    }
    // SOCK_SEQPACKET delivers this as one record, so success means the whole payload went out;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    return ::sendmsg(sock, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(iov.iov_len);
}

// The receiving side checks the datagram's sizes before it trusts any count in it.
std::optional<EventDescriptor> receive_descriptor(int sock) {
    unsigned char payload[sizeof(WireHeader) + kMaxGrantors * sizeof(WireGrantor)];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(kMaxFds * sizeof(int))] = {};
    iovec iov{payload, sizeof(payload)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_CMSG_CLOEXEC keeps the received fds out of any program this process execs.
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    EventDescriptor d;
    // The fds are taken before any payload check, so a refused message still closes them when d is
    // destroyed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The fd count comes from the header's length; one fd gives (CMSG_LEN(sizeof(int)) -
        // CMSG_LEN(0)) / sizeof(int) = 1.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
            d.handle.fds.emplace_back(fd);  // owned from here on, even when refused below
        }
    }
    WireHeader h{};
    if (n < static_cast<ssize_t>(sizeof(h)) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        return std::nullopt;
    }
    std::memcpy(&h, payload, sizeof(h));
    // The count is bounded first so the product stays small; then the length must match exactly,
    // so 4 grantors need n equal to the header plus four records.
    if (h.grantor_count > kMaxGrantors ||
        static_cast<size_t>(n) != sizeof(h) + h.grantor_count * sizeof(WireGrantor)) {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < h.grantor_count; ++i) {
        WireGrantor g{};
        std::memcpy(&g, payload + sizeof(h) + i * sizeof(g), sizeof(g));
        d.grantors.push_back({g.fdIndex, g.offset, g.extent});
    }
    d.quantum = h.quantum;
    d.flags = h.flags;
    return d;
}

// 3000 events through a 16-slot ring force many wraps and many full-ring waits in the writer.
constexpr uint64_t kTotalEvents = 3000;
constexpr size_t kRingSlots = 16;

// Batches of 1 to 8 records, each waiting (bounded) for the room the reader releases.
int write_batches(int sock) {
    std::optional<EventDescriptor> desc = receive_descriptor(sock);
    // Each failing step returns its own nonzero code (10 to 13), which the parent sees through
    // wait_exit.
    if (!desc) return 10;
    Queue queue(*desc);
    desc.reset();  // the received fds close; the queue keeps its duplicates
    if (!queue.isValid() || queue.getEventFlag() == nullptr) return 11;

    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    Event batch[8];
    uint64_t seq = 0;
    for (size_t round = 0; seq < kTotalEvents; ++round) {
        // Batch sizes cycle 1, 2, …, 8, 1, …; the last batch is clipped, so with seq at 2997 and a
        // size of 5 only 3 are written.
        const size_t n = std::min<uint64_t>(1 + round % 8, kTotalEvents - seq);
        for (size_t i = 0; i < n; ++i) batch[i] = make_event(seq + i);
        while (!queue.write(batch, n)) {
            if (std::chrono::steady_clock::now() > deadline) return 12;
            ::sched_yield();  // the ring is full: the reader releases slots as it reads
        }
        // Bit 1 after each batch is the bit the reader's wait_for_events takes.
        if (queue.getEventFlag()->wake(1) != 0) return 13;
        seq += n;
    }
    return 0;
}

TEST(EventQueueCrossProcessTest, ChildWritesBatchesParentReadsEveryByteInOrder) {
    // The count taken here is compared after the scope, so the reader, both socket ends and the
    // child must all have released their fds.
    const auto fds_before = open_fds();
    {
        auto reader = qelvo::EventQueueReader::create(kRingSlots);
        ASSERT_TRUE(reader);
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so one sendmsg matches exactly one recvmsg.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        ::ndk::ScopedFileDescriptor parent_end(sv[0]);
        ::ndk::ScopedFileDescriptor child_end(sv[1]);

        ChildProcess child([&] {
            // The forked child holds copies of both ends; it closes the parent's end and keeps its
            // own.
            parent_end.reset();
            return write_batches(child_end.get());
        });
        ASSERT_TRUE(child.started());
        child_end.reset();
        // The child is already blocked in receive_descriptor waiting for this message.
        ASSERT_TRUE(send_descriptor(parent_end.get(), reader->descriptor()));

        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        std::vector<Event> got(kRingSlots);
        uint64_t next = 0;
        bool writer_done = false;
        while (next < kTotalEvents && std::chrono::steady_clock::now() < deadline) {
            // Once the writer has exited nothing will wake us: drain what is left, then stop.
            if (!writer_done) writer_done = child.exited();
            if (!writer_done) reader->wait_for_events(100ms);
            const std::optional<size_t> n = reader->read(got);
            ASSERT_TRUE(n.has_value()) << "inconsistent counters after " << next;
            for (size_t i = 0; i < *n; ++i, ++next) {
                ASSERT_TRUE(same_bytes(&got[i], make_event(next))) << "event " << next;
            }
            // Stop only when the writer has exited and a read finds nothing left.
            if (writer_done && *n == 0) break;
        }
        EXPECT_EQ(next, kTotalEvents);
        // Only an exit status of 0 passes; a code from 10 to 13 names the writer step that failed.
        EXPECT_EQ(child.wait_exit(30s), std::optional<int>(0));
    }
    EXPECT_EQ(open_fds(), fds_before);
}

}  // namespace
