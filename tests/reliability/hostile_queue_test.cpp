// Event queues handed over by a hostile or broken client: the service answers initialize, stays
// up, writes nothing into the queue (no record, no counter move, no marker), closes what it was
// given once a good queue replaces it, and streams into that good queue.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "reliability_support.h"
#include "transport/internal/os_shim.h"

namespace qelvo::testing {
namespace {

using ::aidl::android::hardware::common::fmq::GrantorDescriptor;
using ::aidl::android::hardware::sensors::SensorInfo;
using Descriptor = EventQueueReader::Descriptor;

constexpr int64_t kSlot = 96;
constexpr int32_t kSlots = 10;
constexpr int32_t kFlagOffset = 16 + kSlots * kSlot;  // the creating constructor's layout
constexpr uint8_t kSentinel = 0x5a;

// A memfd filled with a sentinel, mapped here to see whether anything wrote into it.
class HostileFile {
  public:
    HostileFile(size_t size, unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING) : size_(size) {
        fd_ = ::ndk::ScopedFileDescriptor(::memfd_create("qelvo-hostile", flags));
        if (fd_.get() < 0 || ::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return;
        base_ = static_cast<uint8_t*>(os::map_shared(fd_.get(), size, 0));
        if (base_ != nullptr) std::memset(base_, kSentinel, size);
    }
    ~HostileFile() {
        if (base_ != nullptr) os::unmap(base_, size_);
    }
    bool ok() const { return base_ != nullptr; }
    int fd() const { return fd_.get(); }
    // True while no byte past the two counters has changed (a refused attach may still have
    // reset the counters before a later check failed).
    bool untouched() const {
        for (size_t i = 16; i < size_; ++i) {
            if (base_[i] != kSentinel) return false;
        }
        return true;
    }

  private:
    ::ndk::ScopedFileDescriptor fd_;
    size_t size_;
    uint8_t* base_ = nullptr;
};

std::vector<GrantorDescriptor> standard_grantors() {
    return {{0, 0, 8}, {0, 8, 8}, {0, 16, kSlots * kSlot}, {0, kFlagOffset, 4}};
}

Descriptor descriptor_over(int fd, std::vector<GrantorDescriptor> grantors, int32_t quantum = 96) {
    Descriptor d;
    d.grantors = std::move(grantors);
    d.handle.fds.emplace_back(os::dup_cloexec(fd));
    d.quantum = quantum;
    d.flags = 1;
    return d;
}

struct MemoryCase {
    const char* name;
    size_t file_size;
    std::function<void(Descriptor&)> change;
};

const MemoryCase kMemoryCases[] = {
    {"file shorter than its grantors", 512, [](Descriptor&) {}},
    {"quantum 4", 4096, [](Descriptor& d) { d.quantum = 4; }},
    {"quantum 192", 4096, [](Descriptor& d) { d.quantum = 192; }},
    {"ring over the write counter", 4096, [](Descriptor& d) { d.grantors[2].offset = 8; }},
    {"flag word inside the ring", 4096, [](Descriptor& d) { d.grantors[3].offset = 16 + 96; }},
    {"data extent not a multiple of 96", 4096,
     [](Descriptor& d) { d.grantors[2].extent = kSlots * kSlot - 4; }},
};

class HostileQueueTest : public ServiceUnderFault {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceUnderFault::SetUp());
        enable_all();
        good_ = initialize();
        ASSERT_TRUE(good_);
        baseline_fds_ = fd_count(service_->pid());
    }

    // Hands over `desc`, flushes into it, and checks the service is still serving.
    void hand_over(const Descriptor& desc) {
        ASSERT_TRUE(hal_->initialize(desc, ISensors::WakeLockQueueDescriptor{}, callback_).isOk());
        for (int32_t h : {1, 3, 42}) ASSERT_TRUE(hal_->flush(h).isOk());
        std::vector<SensorInfo> list;
        ASSERT_TRUE(hal_->getSensorsList(&list).isOk());
        EXPECT_EQ(list.size(), 8u);
    }

    // A good queue again: it streams, and the hostile queue's descriptors are gone.
    void expect_recovery() {
        good_ = initialize();
        ASSERT_TRUE(good_);
        const auto events = read_at_least(*good_, 16);
        EXPECT_GE(events.size(), 16u);
        EXPECT_TRUE(eventually([&] { return fd_count(service_->pid()) <= baseline_fds_; }))
            << "service descriptors " << fd_count(service_->pid()) << ", before " << baseline_fds_;
    }

    std::optional<EventQueueReader> good_;
    int baseline_fds_ = -1;
};

TEST_F(HostileQueueTest, MalformedSharedMemoryIsNeverWritten) {
    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(c.name);
        HostileFile file(c.file_size);
        ASSERT_TRUE(file.ok());
        Descriptor desc = descriptor_over(file.fd(), standard_grantors());
        c.change(desc);
        ASSERT_NO_FATAL_FAILURE(hand_over(desc));
        // The pump runs every 20 ms with every sensor enabled: a queue taken as valid would
        // change within this deadline.
        EXPECT_FALSE(eventually([&] { return !file.untouched(); }, 300ms));
        ASSERT_NO_FATAL_FAILURE(expect_recovery());
    }
}

TEST_F(HostileQueueTest, DescriptorsThatAreNotMemoryAreRefused) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const ::ndk::ScopedFileDescriptor pipe_read(p[0]);
    ::ndk::ScopedFileDescriptor pipe_write(p[1]);
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    const ::ndk::ScopedFileDescriptor sock_a(s[0]), sock_b(s[1]);
    const ::ndk::ScopedFileDescriptor dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    ASSERT_GE(dev_null.get(), 0);

    const std::pair<const char*, int> cases[] = {
        {"pipe", pipe_write.get()}, {"socket", sock_a.get()}, {"/dev/null", dev_null.get()}};
    for (const auto& [name, fd] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(hand_over(descriptor_over(fd, standard_grantors())));
        ASSERT_NO_FATAL_FAILURE(expect_recovery());
    }
    // The service's duplicate of the pipe's write end is closed: once ours goes too, the read
    // end sees the end of the pipe.
    pipe_write = ::ndk::ScopedFileDescriptor();
    char byte;
    EXPECT_EQ(::read(pipe_read.get(), &byte, 1), 0);
}

// A client that shrinks its memory after initialize would make the service's next write fault
// (SIGBUS). A memfd that allows sealing is sealed against shrinking at the attach, so the
// client's truncate fails and the stream goes on.
TEST_F(HostileQueueTest, SealableQueueCannotBeShrunkAfterInitialize) {
    HostileFile file(4096);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(hal_->initialize(descriptor_over(file.fd(), standard_grantors()),
                                 ISensors::WakeLockQueueDescriptor{}, callback_)
                    .isOk());
    EXPECT_EQ(::ftruncate(file.fd(), 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(eventually([&] { return !file.untouched(); })) << "nothing streamed";
    for (int32_t h : {1, 3}) ASSERT_TRUE(hal_->flush(h).isOk());
    EXPECT_FALSE(service_->wait_exit(0ms).has_value());
    ASSERT_NO_FATAL_FAILURE(expect_recovery());
}

// A file its owner can still shrink would fault the service's next write (SIGBUS) once cut:
// it is refused at attach, so the truncate harms nobody and a flush into it writes nothing.
TEST_F(HostileQueueTest, QueueMemoryThatCanShrinkIsRefused) {
    struct ShrinkableCase {
        const char* name;
        std::function<::ndk::ScopedFileDescriptor()> make;
    };
    const auto temp_file = [](const std::string& dir) {
        std::string path = dir + "/qelvo-shrinkable-XXXXXX";
        ::ndk::ScopedFileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
        if (fd.get() >= 0) ::unlink(path.c_str());
        return fd;
    };
    const ShrinkableCase cases[] = {
        {"memfd without sealing",
         [] { return ::ndk::ScopedFileDescriptor(::memfd_create("qelvo-plain", MFD_CLOEXEC)); }},
        {"memfd whose seals are sealed",
         [] {
             ::ndk::ScopedFileDescriptor fd(
                 ::memfd_create("qelvo-sealed-seals", MFD_CLOEXEC | MFD_ALLOW_SEALING));
             if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL) != 0) fd = {};
             return fd;
         }},
        {"file on disk", [&] { return temp_file(std::filesystem::current_path().string()); }},
        {"file in /dev/shm", [&] { return temp_file("/dev/shm"); }},
    };
    for (const ShrinkableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::ndk::ScopedFileDescriptor fd = c.make();
        if (fd.get() < 0 && std::string(c.name) == "file in /dev/shm") continue;  // no /dev/shm
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(::ftruncate(fd.get(), 4096), 0);
        ASSERT_NO_FATAL_FAILURE(hand_over(descriptor_over(fd.get(), standard_grantors())));
        ASSERT_EQ(::ftruncate(fd.get(), 0), 0);
        // A flush writes into the queue at once, when it holds one: here it must find none.
        for (int32_t h : {1, 3}) ASSERT_TRUE(hal_->flush(h).isOk());
        ASSERT_GT(fd_count(service_->pid()), 0) << "the service died";
        ASSERT_NO_FATAL_FAILURE(expect_recovery());
    }
}

}  // namespace
}  // namespace qelvo::testing
