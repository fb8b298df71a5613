// Writes the seed corpus of the binder_wire fuzzer: a handful of valid datagrams made by the
// runtime's own encoder, in the layout of wire_input.h.
// Usage: binder_wire_seeds CORPUS_DIR   (writes CORPUS_DIR/<seed name>)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <android/binder_parcel_utils.h>

#include "message_codec.h"
#include "process_state.h"
#include "qelvo/binder_host.h"
#include "transact_local.h"
#include "wire_input.h"

namespace {

using namespace qelvo::binder;
using namespace qelvo::fuzz;

// Runs write on a fresh parcel, encodes it under h into datagram bytes plus the descriptors it
// would travel with, then writes the wire_input.h layout: the count byte, four plan bytes, then
// the datagram. If writing or encoding fails, it returns false before the file is opened, so no
// file is left for that seed.
bool save(const std::filesystem::path& file, Header h, uint32_t plan,
          const std::function<binder_status_t(AParcel*)>& write) {
    ndk::ScopedAParcel parcel(AParcel_create());
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    if (write(parcel.get()) != STATUS_OK ||
        encode_message(h, parcel.get(), getpid(), &bytes, &fds) != STATUS_OK) {
        std::fprintf(stderr, "could not encode %s\n", file.c_str());
        return false;
    }
    std::ofstream out(file, std::ios::binary);
    // Only the number of descriptors goes in the file, narrowed to one byte; the descriptors
    // themselves are not stored.
    out.put(static_cast<char>(fds.size()));
    out.write(reinterpret_cast<const char*>(&plan), sizeof plan);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// Value-initialising Header zeroes every field not set below; arg defaults to 0 for kinds that do
// not use it.
Header header(MessageKind kind, uint64_t object, uint32_t code, uint64_t arg = 0) {
    Header h{};
    h.kind = static_cast<uint16_t>(kind);
    h.object_id = object;
    h.code = code;
    h.arg = arg;
    return h;
}

// The body for seeds whose message is only a header.
binder_status_t nothing(AParcel*) { return STATUS_OK; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: binder_wire_seeds CORPUS_DIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    // Nobody serves here: the reference seed names the context object, which needs no owner.
    std::string binder_dir = (dir / ".binder").string();
    // The third argument 1 overwrites any value already set; the directory sits inside the corpus
    // only until the remove_all at the end.
    setenv("QELVO_BINDER_DIR", binder_dir.c_str(), 1);
    // One descriptor serves both writes of the descriptors seed; it stays open until the process
    // exits.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto kTx = MessageKind::kTransaction;
    const auto kReply = MessageKind::kReply;
    // With &= each seed is still attempted after an earlier one fails, and any failure makes the
    // exit status 1.
    bool ok = true;
    // kReadInt32 is 0, so this plan is the value 0: all eight 4-bit steps are int32 reads, not
    // just one.
    ok &= save(dir / "ping", header(kTx, 2, kPingTransaction), wire_plan({kReadInt32}), nothing);
    // The steps 2, 0, 2, 6, 7, 8, lowest nibble first, give 0x876202; the two untouched top
    // nibbles are int32 reads. The body below writes its values in the same order.
    ok &= save(dir / "call", header(kTx, 2, 1),
               wire_plan({kReadString, kReadInt32, kReadString, kReadInt32Vector, kReadByteVector,
                          kReadStringVector}),
               [](AParcel* p) {
                   binder_status_t s = ndk::AParcel_writeString(p, std::string("qelvo.test.IEcho"));
                   // Each write runs only if the one before it succeeded, so the first failing
                   // status is the one returned.
                   if (s == STATUS_OK) s = AParcel_writeInt32(p, 41);
                   if (s == STATUS_OK) s = ndk::AParcel_writeString(p, std::string("name/x"));
                   if (s == STATUS_OK) s = ndk::AParcel_writeVector(p, std::vector<int32_t>{1, 2});
                   if (s == STATUS_OK) s = ndk::AParcel_writeVector(p, std::vector<uint8_t>{3});
                   if (s == STATUS_OK) {
                       s = ndk::AParcel_writeVector(p, std::vector<std::string>{"a", "bc"});
                   }
                   return s;
               });
    // The steps 3, 0, 11 give the plan 0xB03; the fixed array holds 16 zero floats.
    ok &= save(dir / "reply_ok", header(kReply, 0, STATUS_OK),
               wire_plan({kReadStatusHeader, kReadInt32, kReadFixedFloats}), [](AParcel* p) {
                   binder_status_t s = AParcel_writeStatusHeader(p, ndk::ScopedAStatus::ok().get());
                   if (s == STATUS_OK) s = AParcel_writeInt32(p, 42);
                   if (s == STATUS_OK) s = ndk::AParcel_writeFixedArray(p, std::array<float, 16>{});
                   return s;
               });
    // The transport code is still STATUS_OK: the service-specific error 7 with the message "why"
    // travels inside the body's status header.
    ok &= save(dir / "reply_exception", header(kReply, 0, STATUS_OK),
               wire_plan({kReadStatusHeader}), [](AParcel* p) {
                   return AParcel_writeStatusHeader(
                       p, ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(7, "why").get());
               });
    // The negative STATUS_BAD_VALUE is stored in the unsigned code field; the body is empty and
    // the plan is 0.
    ok &= save(dir / "reply_failed", header(kReply, 0, static_cast<uint32_t>(STATUS_BAD_VALUE)), 0,
               nothing);
    // The steps 2, 5, 5, 15, 2, 5 give 0x52F552: after two descriptor reads, kRewind goes back to
    // the start and the string and first descriptor are read again.
    ok &= save(dir / "descriptors", header(kTx, 2, 2),
               wire_plan({kReadString, kReadFd, kReadFd, kRewind, kReadString, kReadFd}),
               [null_fd](AParcel* p) {
                   binder_status_t s = ndk::AParcel_writeString(p, std::string("qelvo.test.IEcho"));
                   if (s == STATUS_OK) s = AParcel_writeParcelFileDescriptor(p, null_fd);
                   if (s == STATUS_OK) s = AParcel_writeParcelFileDescriptor(p, null_fd);
                   return s;
               });
    // The steps 2, 4, 0, 13 give 0xD042: the int32 step takes the 6, and the parcelable-array step
    // starts reading at the 1 and the second binder.
    ok &= save(dir / "reference", header(kTx, 2, 3),
               wire_plan({kReadString, kReadStrongBinder, kReadInt32, kReadParcelableArray}),
               [](AParcel* p) {
                   // sm holds the reference while both binder writes below use it.
                   ndk::SpAIBinder sm = ProcessState::get().context_object();
                   binder_status_t s = ndk::AParcel_writeString(p, std::string("qelvo.test.IEcho"));
                   if (s == STATUS_OK) s = AParcel_writeStrongBinder(p, sm.get());
                   if (s == STATUS_OK) s = AParcel_writeInt32(p, 6);
                   if (s == STATUS_OK) s = AParcel_writeInt32(p, 1);
                   if (s == STATUS_OK) s = AParcel_writeStrongBinder(p, sm.get());
                   return s;
               });
    // These are header-only messages; the values 3 and 1234 are carried in arg.
    ok &= save(dir / "release", header(MessageKind::kRelease, 2, 0, 3), 0, nothing);
    ok &= save(dir / "acquire", header(MessageKind::kAcquire, 2, 0, 1234), 0, nothing);
    // This runs whether or not every seed was written.
    std::filesystem::remove_all(binder_dir);
    return ok ? 0 : 1;
}
