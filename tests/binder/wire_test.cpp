// Hostile input on the binder wire, sent by a raw socket client to the service manager and to
// a served endpoint: every bad message drops its connection, the descriptors it carried are
// closed in the server, and the server goes on serving everyone else.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>

#include "echo_service.h"
#include "echo_manager.h"
#include "process_state.h"
#include "qelvo/binder_host.h"
#include "qelvo/binder_testing.h"
#include "qelvo/service_manager_protocol.h"
#include "raw_wire.h"
#include "server.h"
#include "tests/support/open_fds.h"
#include "transact_local.h"

namespace qelvo::testing {
namespace {

using binder::Header;
using binder::MessageKind;

// Registers the manager environment before any test runs; its socket, pid and binder folder locate
// both targets.
ManagerEnvironment* const kEnv = add_echo_manager();

constexpr const char* kWireInstance = "qelvo.test.IEcho/wire";

// Counts the descriptors open in another process, the measure used throughout for leaks.
size_t fd_count(pid_t pid) { return testing::open_fds(pid).size(); }

// Polls `pred` every millisecond. It returns true as soon as `pred` holds, and false once 5 s have
// passed without it.
template <typename Pred>
bool eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Where a raw client talks to: the socket, the owning process and an object it serves.
struct Target {
    // Socket file to connect to: the binder folder joined with `endpoint`.
    std::string path;
    std::string endpoint;
    // find_echo leaves pid set but object 0 and path empty on failure.
    pid_t pid = -1;
    uint64_t object = 0;
};

// Header-only ping that announces `fds` descriptors. The caller attaches them (or not) when
// sending.
std::vector<uint8_t> ping(const Target& t, size_t fds = 0) {
    Header h = wire_header(MessageKind::kTransaction, t.object, binder::kPingTransaction);
    h.fd_count = static_cast<uint32_t>(fds);
    return wire_frame(h);
}

// Looks the echo server up with a raw checkService, so the test learns its endpoint and object
// id from the manager's own reply.
Target find_echo(pid_t pid) {
    // A checkService request made by hand: the manager's interface token, then the instance name.
    ndk::ScopedAParcel in(AParcel_create());
    ndk::AParcel_writeString(in.get(), std::string(sm::kServiceManagerDescriptor));
    ndk::AParcel_writeString(in.get(), std::string(kWireInstance));
    std::vector<uint8_t> data = binder_testing::parcel_bytes(in.get());
    // Addressed to the context object, the manager's own object id.
    Header h = wire_header(MessageKind::kTransaction, binder::kContextObjectId, sm::kCheckService);
    h.data_size = static_cast<uint32_t>(data.size());
    RawConnection c(kEnv->manager_socket());
    Target t;
    t.pid = pid;
    // Any failure returns the target with object 0, which the test asserts against.
    if (c.send(wire_frame(h, data)) != 0) return t;
    std::vector<uint8_t> buf(binder::kMaxMessageBytes);
    // Blocking receive of the manager's single reply datagram.
    ssize_t n = recv(c.fd(), buf.data(), buf.size(), 0);
    Header reply{};
    binder::RecordHead record{};
    if (n < static_cast<ssize_t>(sizeof reply)) return t;
    std::memcpy(&reply, buf.data(), sizeof reply);
    // Records follow the header and the data, so the first record starts at this offset.
    size_t at = sizeof reply + reply.data_size;
    // Exactly one binder record is expected, and its fixed head must lie within the bytes
    // received.
    if (reply.binder_count != 1 || at + sizeof record > static_cast<size_t>(n)) return t;
    std::memcpy(&record, buf.data() + at, sizeof record);
    t.object = record.object_id;
    // The endpoint name follows the record head and is `endpoint_len` bytes long.
    t.endpoint.assign(reinterpret_cast<const char*>(buf.data() + at + sizeof record),
                      record.endpoint_len);
    t.path = kEnv->binder_dir() + "/" + t.endpoint;
    return t;
}

enum class Outcome {
    kDropped,     // the server hangs up without answering
    kAnswered,    // the server answers with an error status and keeps the connection
    kClientGone,  // the client goes away first
};

struct Case {
    const char* name;
    Outcome outcome;
    std::function<void(RawConnection&, const Target&)> act;
};

std::vector<Case> hostile_cases() {
    // Builds a ping that announces `fds` descriptors, lets `edit` make a header field lie, and
    // sends the header with `tail` and `fds` /dev/null descriptors. Everything is captured by copy
    // because the action outlives this call.
    auto send_ping_with = [](std::function<void(Header*)> edit, size_t fds = 0,
                             std::vector<uint8_t> tail = {}) {
        return [=](RawConnection& c, const Target& t) {
            Header h = wire_header(MessageKind::kTransaction, t.object, binder::kPingTransaction);
            h.fd_count = static_cast<uint32_t>(fds);
            edit(&h);
            ASSERT_EQ(c.send(wire_frame(h, tail), null_fds(fds)), 0);
        };
    };
    // Sends a ping announcing one binder record and no data, followed by whatever bytes `record`
    // produces for the target.
    auto with_record = [](std::function<std::vector<uint8_t>(const Target&)> record) {
        return [=](RawConnection& c, const Target& t) {
            Header h = wire_header(MessageKind::kTransaction, t.object, binder::kPingTransaction);
            h.binder_count = 1;
            ASSERT_EQ(c.send(wire_frame(h, {}, record(t))), 0);
        };
    };
    // Each case ends one connection. Most are malformed frames the server must drop; one is
    // answered with an error, and the last three leave before reading a reply.
    return {
        {"header cut short", Outcome::kDropped,
         [](RawConnection& c, const Target& t) {
             std::vector<uint8_t> bytes = ping(t);
             // Only the first 12 bytes of the ping reach the server.
             ASSERT_EQ(c.send(std::span(bytes.data(), 12)), 0);
         }},
        {"bad magic", Outcome::kDropped, send_ping_with([](Header* h) { h->magic = 0; })},
        {"data size past the end of the datagram", Outcome::kDropped,
         send_ping_with([](Header* h) { h->data_size = 64; }, 0, std::vector<uint8_t>(8))},
        {"data size over the parcel limit", Outcome::kDropped,
         send_ping_with([](Header* h) { h->data_size = 0x7fffffff; })},
        {"datagram longer than any message", Outcome::kDropped,
         send_ping_with([](Header* h) { h->data_size = 160000; }, 0, std::vector<uint8_t>(160000))},
        {"more binder records than a message may carry", Outcome::kDropped,
         send_ping_with([](Header* h) { h->binder_count = 65; })},
        {"binder record with an overlong endpoint name", Outcome::kDropped,
         with_record([](const Target&) { return wire_record(2, std::string(65, 'a'), ""); })},
        {"binder record naming a path outside the folder", Outcome::kDropped,
         with_record([](const Target&) { return wire_record(2, "../x", "d"); })},
        {"binder record cut short", Outcome::kDropped, with_record([](const Target& t) {
             std::vector<uint8_t> r = wire_record(2, t.endpoint, "d");
             // Drops the last byte of the descriptor, so the record ends one byte early.
             r.pop_back();
             return r;
         })},
        {"reference to an object the server does not export", Outcome::kDropped,
         with_record([](const Target& t) { return wire_record(0xdead, t.endpoint, "d"); })},
        {"unknown message kind", Outcome::kDropped, send_ping_with([](Header* h) { h->kind = 9; })},
        {"a reply sent to a server", Outcome::kDropped,
         send_ping_with([](Header* h) { h->kind = static_cast<uint16_t>(MessageKind::kReply); })},
        {"descriptors the header does not announce", Outcome::kDropped,
         [](RawConnection& c, const Target& t) { ASSERT_EQ(c.send(ping(t), null_fds(3)), 0); }},
        {"more descriptors than a message may carry", Outcome::kDropped,
         send_ping_with([](Header*) {}, 100)},
        {"release carrying descriptors", Outcome::kDropped,
         send_ping_with(
             [](Header* h) {
                 h->kind = static_cast<uint16_t>(MessageKind::kRelease);
                 // A release with a count of one that also carries two descriptors.
                 h->arg = 1;
             },
             2)},
        {"acquire for a pid out of range", Outcome::kDropped, send_ping_with([](Header* h) {
             h->kind = static_cast<uint16_t>(MessageKind::kAcquire);
             // A pid of 2^40, too large for any pid.
             h->arg = uint64_t{1} << 40;
         })},
        {"descriptor index outside the parcel's table", Outcome::kAnswered,
         [](RawConnection& c, const Target& t) {
             const int32_t words[] = {1, 7};  // present, index 7 of a table of 1
             // A dump request whose parcel names descriptor index 7 while one descriptor is
             // attached. The server answers STATUS_BAD_VALUE and keeps the connection.
             Header h = wire_header(MessageKind::kTransaction, t.object, binder::kDumpTransaction);
             h.data_size = sizeof words;
             h.fd_count = 1;
             std::vector<uint8_t> data(sizeof words);
             std::memcpy(data.data(), words, sizeof words);
             ASSERT_EQ(c.send(wire_frame(h, data), null_fds(1)), 0);
         }},
        {"hang-up before any message", Outcome::kDropped,
         [](RawConnection& c, const Target&) { ASSERT_EQ(shutdown(c.fd(), SHUT_WR), 0); }},
        {"request with descriptors, then hang-up before the reply", Outcome::kClientGone,
         [](RawConnection& c, const Target& t) { ASSERT_EQ(c.send(ping(t, 4), null_fds(4)), 0); }},
        {"reading side shut before the reply", Outcome::kClientGone,
         [](RawConnection& c, const Target& t) {
             // The client's reading side is shut, so the server's reply cannot be delivered.
             ASSERT_EQ(shutdown(c.fd(), SHUT_RD), 0);
             ASSERT_EQ(c.send(ping(t, 2), null_fds(2)), 0);
         }},
        {"flood of requests with descriptors, replies never read", Outcome::kClientGone,
         [](RawConnection& c, const Target& t) {
             std::vector<ndk::ScopedFileDescriptor> fds = null_fds(8);
             std::vector<uint8_t> request = ping(t, fds.size());
             // MSG_DONTWAIT makes the loop stop once the socket buffer is full instead of
             // blocking. At most 5000 requests go out, and more than 8 must be sent for the flood
             // to count.
             int sent = 0;
             while (sent < 5000 && c.send(request, fds, MSG_DONTWAIT) == 0) ++sent;
             EXPECT_GT(sent, 8);
         }},
    };
}

class HostileWireTest : public ::testing::TestWithParam<const char*> {
  protected:
    // One echo server serves the whole suite; both targets are resolved once here.
    static void SetUpTestSuite() {
        echo_server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QELVO_TEST_SERVER, kWireInstance});
        ASSERT_EQ(echo_server_->read_line(), "registered");
        echo_ = find_echo(echo_server_->pid());
        manager_.path = kEnv->manager_socket();
        manager_.endpoint = kServiceManagerSocket;
        manager_.pid = kEnv->manager_pid();
        // The manager serves the context object, so its target needs no lookup.
        manager_.object = binder::kContextObjectId;
        // Proxies held for the whole suite, so this process's own connections to both servers
        // stay open and count in the baseline.
        echo_binder_.set(AServiceManager_checkService(kWireInstance));
        // Holds this process's manager connection open for the suite.
        manager_binder_ = binder::ProcessState::get().context_object();
    }
    // Drops the proxies before the server process is destroyed.
    static void TearDownTestSuite() {
        echo_binder_.set(nullptr);
        manager_binder_.set(nullptr);
        echo_server_.reset();
    }

    // The parameter "manager" selects the manager; any other value selects the echo endpoint.
    const Target& target() const { return std::string(GetParam()) == "manager" ? manager_ : echo_; }

    // A normal client's calls through both servers.
    static void expect_normal_call() {
        // Goes through the manager and then the echo server, so a failure in either target breaks
        // it.
        ndk::SpAIBinder b(AServiceManager_checkService(kWireInstance));
        ASSERT_NE(b.get(), nullptr);
        int32_t r = 0;
        ASSERT_EQ(call_echo(b.get(), 1, &r), STATUS_OK);
        EXPECT_EQ(r, 2);
    }

    // Static members shared by both parameters of the suite, set up once in SetUpTestSuite.
    static inline std::unique_ptr<ChildProcess> echo_server_;
    static inline Target echo_;
    static inline Target manager_;
    static inline ndk::SpAIBinder echo_binder_;
    static inline ndk::SpAIBinder manager_binder_;
};

TEST_P(HostileWireTest, EachBadMessageDropsItsConnectionAndTheServerGoesOn) {
    const Target& t = target();
    // Fails fast if find_echo could not learn the echo object.
    ASSERT_GT(t.object, 0u);
    ASSERT_NO_FATAL_FAILURE(expect_normal_call());
    // Taken after a normal call, so this process's own connections are already counted.
    const size_t baseline = fd_count(t.pid);
    for (const Case& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        {
            // A new connection per case, closed at the end of this block before the server's
            // descriptors are counted.
            RawConnection raw(t.path);
            ASSERT_TRUE(raw.connected());
            ASSERT_NO_FATAL_FAILURE(c.act(raw, t));
            Header reply{};
            switch (c.outcome) {
                case Outcome::kDropped:
                    // next reports kHangUp when fewer bytes than a header arrive, including end of
                    // stream.
                    EXPECT_EQ(raw.next(&reply), RawConnection::Next::kHangUp);
                    break;
                case Outcome::kAnswered:
                    // The bad request gets an error reply; a ping afterwards proves the connection
                    // is still served.
                    ASSERT_EQ(raw.next(&reply), RawConnection::Next::kReply);
                    EXPECT_EQ(static_cast<binder_status_t>(reply.code), STATUS_BAD_VALUE);
                    ASSERT_EQ(raw.send(ping(t)), 0);
                    ASSERT_EQ(raw.next(&reply), RawConnection::Next::kReply);
                    EXPECT_EQ(static_cast<binder_status_t>(reply.code), STATUS_OK);
                    break;
                // Nothing is read; closing the connection at the end of the block is the whole
                // test.
                case Outcome::kClientGone:
                    break;
            }
        }
        // Back to the baseline means the server closed both the connection and every descriptor it
        // carried.
        EXPECT_TRUE(eventually([&] { return fd_count(t.pid) == baseline; }))
            << fd_count(t.pid) << " descriptors open in the server, " << baseline << " before";
        // The server still serves a normal client after each case.
        ASSERT_NO_FATAL_FAILURE(expect_normal_call());
    }
}

// One peer cannot make a server hold unbounded connections (each has a serving thread): a
// connection past the per-peer limit takes the place of that peer's least recently used idle
// one, which is shut down. The newest keep working, and so do the suite's own proxies, whose
// shut connections are replaced on their next call.
TEST_P(HostileWireTest, ConnectionsPastThePerPeerLimitReplaceTheOldestIdleOnes) {
    const Target& t = target();
    ASSERT_NO_FATAL_FAILURE(expect_normal_call());
    const size_t baseline = fd_count(t.pid);
    {
        std::vector<std::unique_ptr<RawConnection>> raw;
        // Opens eight more connections than the per-peer limit, all from this one process.
        for (size_t i = 0; i < binder::kMaxConnectionsPerPeer + 8; ++i) {
            raw.push_back(std::make_unique<RawConnection>(t.path));
            ASSERT_TRUE(raw.back()->connected());
        }
        // At most the limit stay open: the 8 (or more) oldest see the server hang up.
        const auto hung_up = [&] {
            size_t n = 0;
            for (auto& c : raw) {
                // POLLRDHUP reports a connection whose far end the server has shut.
                pollfd p{c->fd(), POLLRDHUP, 0};
                if (poll(&p, 1, 0) == 1) ++n;
            }
            return n;
        };
        EXPECT_TRUE(eventually([&] { return hung_up() >= 8; })) << hung_up() << " shut";
        // The shut ones are closed as their threads leave.
        EXPECT_TRUE(eventually([&] {
            // Once the shut connections' threads leave, the server holds at most the limit above
            // its baseline.
            return fd_count(t.pid) <= baseline + binder::kMaxConnectionsPerPeer;
        })) << fd_count(t.pid)
            << " descriptors open in the server, " << baseline << " before";
        // The newest connection is served.
        Header reply{};
        // The newest connection is one the server keeps, so a ping on it is answered.
        ASSERT_EQ(raw.back()->send(ping(t)), 0);
        EXPECT_EQ(raw.back()->next(&reply), RawConnection::Next::kReply);
    }
    // With every raw connection closed, the server's count must fall back to the baseline.
    EXPECT_TRUE(eventually([&] { return fd_count(t.pid) <= baseline; }))
        << fd_count(t.pid) << " descriptors open in the server, " << baseline << " before";
    // The suite's proxies may have lost connections to the limit; this call must still succeed.
    ASSERT_NO_FATAL_FAILURE(expect_normal_call());
}

// Runs each test against both the manager and the echo endpoint.
INSTANTIATE_TEST_SUITE_P(Servers, HostileWireTest, ::testing::Values("manager", "endpoint"));

}  // namespace
}  // namespace qelvo::testing
