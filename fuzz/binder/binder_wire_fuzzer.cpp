// Decoding of one binder datagram as a server or a caller receives it: framing checks
// (parse_message), turning it into a parcel with its descriptors and references (build_parcel),
// then a planned sequence of parcel reads. Every input must leave the process holding the
// descriptors it held before.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <android/binder_parcel_utils.h>

#include "fd_budget.h"
#include "message_codec.h"
#include "wire_input.h"

namespace {

using namespace qelvo::binder;
using namespace qelvo::fuzz;

// A /dev/null descriptor opened once at start-up; each input duplicates it to give the datagram
// real descriptors.
int g_null_fd = -1;

// Performs one planned read. Its status and result are discarded, and the scoped holders release
// whatever the read produced when the case ends.
void read_step(const AParcel* p, WireRead step) {
    switch (step) {
        case kReadInt32: {
            int32_t v;
            AParcel_readInt32(p, &v);
            break;
        }
        case kReadInt64: {
            int64_t v;
            AParcel_readInt64(p, &v);
            break;
        }
        case kReadString: {
            std::optional<std::string> s;
            ndk::AParcel_readString(p, &s);
            break;
        }
        case kReadStatusHeader: {
            AStatus* status = nullptr;
            // The status is deleted only when the read succeeded and produced one.
            if (AParcel_readStatusHeader(p, &status) == STATUS_OK) AStatus_delete(status);
            break;
        }
        case kReadStrongBinder: {
            ndk::SpAIBinder b;
            ndk::AParcel_readNullableStrongBinder(p, &b);
            break;
        }
        case kReadFd: {
            ndk::ScopedFileDescriptor fd;
            ndk::AParcel_readNullableParcelFileDescriptor(p, &fd);
            break;
        }
        case kReadInt32Vector: {
            std::optional<std::vector<int32_t>> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadByteVector: {
            std::vector<uint8_t> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadStringVector: {
            std::vector<std::string> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadBoolVector: {
            std::vector<bool> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadCharArray: {
            std::vector<char16_t> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadFixedFloats: {
            std::array<float, 16> a;
            ndk::AParcel_readFixedArray(p, &a);
            break;
        }
        case kReadDoubleVector: {
            std::vector<double> v;
            ndk::AParcel_readVector(p, &v);
            break;
        }
        case kReadParcelableArray: {
            // Elements read as strong binders, the reference coding of the runtime.
            std::vector<ndk::SpAIBinder> v;
            // Size callback: a negative count refuses the array; otherwise the vector is resized
            // to n before any element is read.
            auto alloc = [](void* data, int32_t n) -> bool {
                if (n < 0) return false;
                static_cast<std::vector<ndk::SpAIBinder>*>(data)->resize(static_cast<size_t>(n));
                return true;
            };
            // Reads element i into the slot the size callback made.
            auto element = [](const AParcel* parcel, void* data, size_t i) -> binder_status_t {
                return ndk::AParcel_readNullableStrongBinder(
                    parcel, &(*static_cast<std::vector<ndk::SpAIBinder>*>(data))[i]);
            };
            AParcel_readParcelableArray(p, &v, alloc, element);
            break;
        }
        case kSeekToInt32: {
            int32_t to = 0;
            // The target position is read from the parcel itself, so the input chooses where later
            // reads start.
            if (AParcel_readInt32(p, &to) == STATUS_OK) AParcel_setDataPosition(p, to);
            break;
        }
        case kRewind:
            AParcel_setDataPosition(p, 0);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty private folder: a reference to another endpoint finds nobody to connect to.
    static char dir[] = "/tmp/qelvo-fuzz-binder-XXXXXX";
    // Aborts when the folder cannot be made; every later input depends on the environment set
    // here.
    if (mkdtemp(dir) == nullptr) std::abort();
    setenv("QELVO_BINDER_DIR", dir, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    // Close-on-exec, and each duplicate below is close-on-exec too.
    g_null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (g_null_fd < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 holds the descriptor count and the next four bytes hold the read plan; everything
    // after kWirePrefix is the datagram.
    if (size < kWirePrefix) return 0;
    // Made outside the inner block, so the descriptors, parcel and decoded message are all
    // destroyed while it still exists.
    FdBudget budget;
    {
        std::vector<Fd> fds;
        // Byte 0 modulo kWireMaxFds gives between 0 and kWireMaxFds − 1 duplicates of /dev/null.
        for (size_t i = 0; i < data[0] % kWireMaxFds; ++i) {
            fds.emplace_back(fcntl(g_null_fd, F_DUPFD_CLOEXEC, 0));
        }
        uint32_t plan;
        // memcpy reads the plan without an aligned load, in host byte order.
        std::memcpy(&plan, data + 1, sizeof plan);
        Decoded message;
        std::span<const uint8_t> datagram(data + kWirePrefix, size - kWirePrefix);
        // parse_message is told how many descriptors came with the datagram.
        if (parse_message(datagram, fds.size(), &message)) {
            ndk::ScopedAParcel parcel(AParcel_create());
            if (build_parcel(message, &fds, parcel.get()) == STATUS_OK) {
                // Eight steps, one per 4-bit nibble of the plan, lowest nibble first: a plan of
                // 0x21 runs read 1, then read 2, then read 0 six times.
                for (int step = 0; step < 8; ++step, plan >>= 4) {
                    read_step(parcel.get(), static_cast<WireRead>(plan & 0xf));
                }
            }
        }
    }
    return 0;
}
