// Writes the seed corpus of the queue_attach fuzzer: descriptors laid out as the framework
// lays them out (transport/queue_layout.h), and a few refusals next to them, in the layout of
// queue_input.h.
// Usage: queue_attach_seeds CORPUS_DIR   (writes CORPUS_DIR/<seed name>)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "android/hardware/sensors/Event.h"
#include "queue_input.h"
#include "transport/queue_layout.h"

namespace {

using namespace qelvo::fuzz;

constexpr uint64_t kPage = 4096;
constexpr uint64_t kQuantum = sizeof(::aidl::android::hardware::sensors::Event);

// A sealable memfd on fd 0 holding a queue of `capacity` events, with or without its flag word.
QueueInput valid(uint64_t capacity, bool flag_word = true) {
    const auto layout = qelvo::fmq::queue_layout(capacity, kQuantum, kPage);
    QueueInput in;
    in.file = kAllowSealing;
    in.file_size = static_cast<uint32_t>(layout->file_size);
    in.fds = {kMemfdA};
    in.quantum = static_cast<int32_t>(kQuantum);
    in.flags = qelvo::fmq::kSynchronizedReadWriteFlags;
    for (const auto& g : layout->grantors()) in.grantors.push_back({g.fdIndex, g.offset, g.extent});
    if (!flag_word) in.grantors.pop_back();
    in.write_events = 3;
    in.commit_slots = 2;
    return in;
}

bool save(const std::filesystem::path& file, const QueueInput& in) {
    const std::vector<uint8_t> bytes = in.encode();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: queue_attach_seeds CORPUS_DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    bool ok = true;

    ok &= save(dir / "valid", valid(8));
    QueueInput no_flag = valid(64, false);
    no_flag.write_events = 70;  // more than the ring: refused whole
    no_flag.commit_slots = 64;
    ok &= save(dir / "valid_no_flag_word", no_flag);

    QueueInput wraps = valid(8);
    wraps.file |= kReaderMovesCounters;
    wraps.read_counter = 6 * kQuantum;  // the reader took six of seven: the writes wrap
    wraps.write_counter = 7 * kQuantum;
    wraps.write_events = 4;
    wraps.commit_slots = 3;
    ok &= save(dir / "reader_moved_counters", wraps);

    QueueInput cut = valid(8);
    cut.file |= kCutAfterAttach;  // refused: the attach sealed the file
    cut.cut_to = 0;
    ok &= save(dir / "cut_after_attach", cut);

    QueueInput sealed = valid(8);
    sealed.file |= kSealShrink | kSealGrow | kSealSeal;  // already sealed: still accepted
    ok &= save(dir / "sealed_before_attach", sealed);

    QueueInput unsealable = valid(8);
    unsealable.file = 0;  // a memfd without sealing: refused
    ok &= save(dir / "unsealable", unsealable);

    QueueInput two_files = valid(8);
    two_files.fds = {kMemfdA, kMemfdB};
    two_files.grantors[2].fd_index = 1;  // the ring in a file of its own
    ok &= save(dir / "ring_in_second_file", two_files);

    QueueInput same_file = valid(8);
    same_file.fds = {kMemfdA, kMemfdADup};
    same_file.grantors[2].fd_index = 1;
    same_file.grantors[2].offset = 0;  // over the counters through another fd: refused
    ok &= save(dir / "ring_over_counters", same_file);

    QueueInput many_ints = valid(8);
    many_ints.fds = {kMemfdA, kDevNull, kPipeRead, kInvalidFd};
    many_ints.ints = 16;
    ok &= save(dir / "handle_with_ints", many_ints);

    return ok ? 0 : 1;
}
