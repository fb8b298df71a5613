// Turning a received datagram into a parcel: the descriptors the kernel installed for it are
// handed to their first reader, never duplicated and never closed twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "message_codec.h"

namespace qelvo::testing {

using namespace ::qelvo::binder;
namespace {

TEST(MessageCodecTest, AReceivedDescriptorGoesToItsFirstReaderOnly) {
    const int32_t words[] = {kRefPresent, 0, kRefPresent, 0};  // descriptor 0, named twice
    Header h{};
    h.magic = kMagic;
    h.kind = static_cast<uint16_t>(MessageKind::kTransaction);
    h.data_size = sizeof words;
    h.fd_count = 1;
    std::vector<uint8_t> bytes(sizeof h + sizeof words);
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, words, sizeof words);

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Fd read_end(p[0]);
    std::vector<Fd> received;
    received.emplace_back(p[1]);  // as the kernel would have installed it

    Decoded message;
    ASSERT_TRUE(parse_message(bytes, received.size(), &message));
    ndk::ScopedFileDescriptor first;
    {
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(build_parcel(message, &received, parcel.get()), STATUS_OK);
        int fd = -1;
        ASSERT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), &fd), STATUS_OK);
        first.reset(fd);
        EXPECT_EQ(fd, p[1]) << "handed over, not duplicated";
        const int32_t at = AParcel_getDataPosition(parcel.get());
        EXPECT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), &fd), STATUS_BAD_VALUE);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), at);
    }
    // The parcel is gone and did not close what it handed over.
    ASSERT_EQ(write(first.get(), "k", 1), 1);
    char c = 0;
    ASSERT_EQ(read(read_end.get(), &c, 1), 1);
    EXPECT_EQ(c, 'k');
}

}  // namespace
}  // namespace qelvo::testing
