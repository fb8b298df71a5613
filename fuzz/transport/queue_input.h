// The input layout of the queue_attach fuzzer and its seed maker: fields in this order,
// little-endian, read from the front; a field past the end of the input reads as 0.
//   u8  file:     bit 0 the memfds allow sealing; bits 1-5 seals added before the attach,
//                 F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_WRITE, F_SEAL_FUTURE_WRITE, F_SEAL_SEAL
//                 (added last); bit 6 cut the files after the attach; bit 7 the reader moves
//                 the counters after the attach;
//   u32 file size, modulo kMaxFileSize + 1 (both memfds);
//   u32 the size the files are cut to (bit 6), modulo file size + 1;
//   u64 read counter, u64 write counter: stored by the "reader" at grantors 0 and 1 (bit 7);
//   u8  fds in the native handle, modulo kMaxFds + 1; then a u8 per fd, its FdKind modulo
//       kFdKinds;
//   u16 ints in the native handle, modulo kMaxInts + 1 (past native_handle_create's limit);
//   i32 quantum, i32 flags;
//   u8  grantors, modulo kMaxGrantors + 1; per grantor i32 fdIndex, i32 offset, i64 extent;
//   u16 events written with write(), u16 slots reserved with beginWrite() and committed,
//       each modulo kMaxWrite + 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qelvo::fuzz {

inline constexpr uint32_t kMaxFileSize = 1u << 20;
inline constexpr uint8_t kMaxFds = 7;
inline constexpr uint16_t kMaxInts = 1100;
inline constexpr uint8_t kMaxGrantors = 7;
inline constexpr uint16_t kMaxWrite = 300;

// Bits of QueueInput::file.
inline constexpr uint8_t kAllowSealing = 1 << 0;
inline constexpr uint8_t kSealShrink = 1 << 1;
inline constexpr uint8_t kSealGrow = 1 << 2;
inline constexpr uint8_t kSealWrite = 1 << 3;
inline constexpr uint8_t kSealFutureWrite = 1 << 4;
inline constexpr uint8_t kSealSeal = 1 << 5;
inline constexpr uint8_t kCutAfterAttach = 1 << 6;
inline constexpr uint8_t kReaderMovesCounters = 1 << 7;

// What each descriptor of the native handle is.
enum FdKind : uint8_t {
    kMemfdA,     // the first memfd
    kMemfdB,     // a second memfd of the same size
    kMemfdADup,  // another descriptor of the first memfd
    kDevNull,
    kPipeRead,
    kInvalidFd,  // -1
    kFdKinds,
};

struct QueueGrantor {
    int32_t fd_index = 0;
    int32_t offset = 0;
    int64_t extent = 0;
};

struct QueueInput {
    uint8_t file = 0;
    uint32_t file_size = 0;
    uint32_t cut_to = 0;
    uint64_t read_counter = 0;
    uint64_t write_counter = 0;
    std::vector<FdKind> fds;
    uint16_t ints = 0;
    int32_t quantum = 0;
    int32_t flags = 0;
    std::vector<QueueGrantor> grantors;
    uint16_t write_events = 0;
    uint16_t commit_slots = 0;

    static QueueInput decode(const uint8_t* data, size_t size) {
        Reader r{data, size};
        QueueInput in;
        in.file = r.get<uint8_t>();
        in.file_size = r.get<uint32_t>() % (kMaxFileSize + 1);
        in.cut_to = r.get<uint32_t>() % (in.file_size + 1);
        in.read_counter = r.get<uint64_t>();
        in.write_counter = r.get<uint64_t>();
        const size_t fds = r.get<uint8_t>() % (kMaxFds + 1);
        for (size_t i = 0; i < fds; ++i) in.fds.push_back(FdKind(r.get<uint8_t>() % kFdKinds));
        in.ints = static_cast<uint16_t>(r.get<uint16_t>() % (kMaxInts + 1));
        in.quantum = r.get<int32_t>();
        in.flags = r.get<int32_t>();
        const size_t grantors = r.get<uint8_t>() % (kMaxGrantors + 1);
        for (size_t i = 0; i < grantors; ++i) {
            QueueGrantor g;
            g.fd_index = r.get<int32_t>();
            g.offset = r.get<int32_t>();
            g.extent = r.get<int64_t>();
            in.grantors.push_back(g);
        }
        in.write_events = static_cast<uint16_t>(r.get<uint16_t>() % (kMaxWrite + 1));
        in.commit_slots = static_cast<uint16_t>(r.get<uint16_t>() % (kMaxWrite + 1));
        return in;
    }

    // The bytes that decode() turns back into this input (for values within their moduli).
    std::vector<uint8_t> encode() const {
        std::vector<uint8_t> out;
        put(out, file);
        put(out, file_size);
        put(out, cut_to);
        put(out, read_counter);
        put(out, write_counter);
        put(out, static_cast<uint8_t>(fds.size()));
        for (FdKind k : fds) put(out, static_cast<uint8_t>(k));
        put(out, ints);
        put(out, quantum);
        put(out, flags);
        put(out, static_cast<uint8_t>(grantors.size()));
        for (const QueueGrantor& g : grantors) {
            put(out, g.fd_index);
            put(out, g.offset);
            put(out, g.extent);
        }
        put(out, write_events);
        put(out, commit_slots);
        return out;
    }

  private:
    struct Reader {
        const uint8_t* data;
        size_t size;
        template <typename T>
        T get() {
            uint8_t bytes[sizeof(T)] = {};
            const size_t n = size < sizeof(T) ? size : sizeof(T);
            if (n != 0) std::memcpy(bytes, data, n);
            data += n;
            size -= n;
            T value;
            std::memcpy(&value, bytes, sizeof(T));  // little-endian hosts only
            return value;
        }
    };
    template <typename T>
    static void put(std::vector<uint8_t>& out, T value) {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }
};

}  // namespace qelvo::fuzz
