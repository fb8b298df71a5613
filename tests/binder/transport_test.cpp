// Binders in one process and across processes through the socket transport and the manager.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "echo_service.h"
#include "echo_manager.h"
#include "tests/support/open_fds.h"

namespace qelvo::testing {
namespace {


// Built during static initialization, so the manager environment is registered with gtest before
// any test runs. The pointer is kept for the binder folder checked at the end of the ending-pool
// test.
[[maybe_unused]] ManagerEnvironment* const kEnv = add_echo_manager();

// Registers a fresh echo server under `name` and returns its binder from the manager.
struct RemoteEcho {
    // The child prints "registered" once it is registered. That line is read before getService, so
    // the lookup follows the registration instead of racing it.
    explicit RemoteEcho(const std::string& name = kEchoInstance)
        : server({QELVO_TEST_SERVER, name}) {
        EXPECT_EQ(server.read_line(), "registered");
        binder.set(AServiceManager_getService(name.c_str()));
    }
    // Declared before `binder`, so the server is started before the lookup and destroyed after the
    // proxy is released, because members are destroyed in reverse order.
    ChildProcess server;
    ndk::SpAIBinder binder;
};

// Typed-test parameter for a local object; `kRemote` is the value AIBinder_isRemote must report.
struct InProcess {
    ndk::SpAIBinder binder = new_echo();
    static constexpr bool kRemote = false;
};
struct OverSocket {
    RemoteEcho echo;
    // `echo` is declared first, so its server is registered and looked up before this copy of its
    // binder is taken.
    ndk::SpAIBinder binder = echo.binder;
    static constexpr bool kRemote = true;
};

template <typename T>
class EchoTransportTest : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so every OverSocket test starts and registers its
    // own server process.
    T transport;
    AIBinder* binder() { return transport.binder.get(); }
};
using Transports = ::testing::Types<InProcess, OverSocket>;
TYPED_TEST_SUITE(EchoTransportTest, Transports);

// The same checks run on both transports. Echo returns its argument plus one (41 gives 42), and
// the pid call tells the two apart: only the in-process object answers with this process's pid.
TYPED_TEST(EchoTransportTest, CallsReachTheObjectAndRepliesComeBack) {
    ASSERT_NE(this->binder(), nullptr);
    EXPECT_EQ(AIBinder_isRemote(this->binder()), TypeParam::kRemote);
    EXPECT_EQ(AIBinder_ping(this->binder()), STATUS_OK);
    int32_t r = 0;
    ASSERT_EQ(call_echo(this->binder(), 41, &r), STATUS_OK);
    EXPECT_EQ(r, 42);
    int32_t pid = 0;
    ASSERT_EQ(call_pid(this->binder(), &pid), STATUS_OK);
    EXPECT_EQ(pid == getpid(), !TypeParam::kRemote);
}

// associateClass gives the binder the echo class that prepareTransaction needs. A hand-written
// token naming another interface fails with STATUS_BAD_TYPE, and transact consumes `in` even on
// failure, which the check below asserts.
TYPED_TEST(EchoTransportTest, WrongInterfaceAndUnknownCodesAreRefused) {
    AParcel* in = AParcel_create();
    AParcel_writeString(in, "other.IFace", 11);
    AParcel* out = nullptr;
    AIBinder_associateClass(this->binder(), echo_class());
    EXPECT_EQ(AIBinder_transact(this->binder(), kEcho, &in, &out, 0), STATUS_BAD_TYPE);
    EXPECT_EQ(in, nullptr);
    // prepareTransaction writes the echo interface token, so the only fault left in the next two
    // calls is the code: 0 and 99 are both refused.
    ASSERT_EQ(AIBinder_prepareTransaction(this->binder(), &in), STATUS_OK);
    EXPECT_EQ(AIBinder_transact(this->binder(), 0, &in, &out, 0), STATUS_UNKNOWN_TRANSACTION);
    ASSERT_EQ(AIBinder_prepareTransaction(this->binder(), &in), STATUS_OK);
    EXPECT_EQ(AIBinder_transact(this->binder(), 99, &in, &out, 0), STATUS_UNKNOWN_TRANSACTION);
}

// The pipe's write end goes out and a descriptor comes back. A byte written to that descriptor
// arriving at the read end proves it is the same pipe, still open after the round trip.
TYPED_TEST(EchoTransportTest, DescriptorsTravelBothWaysAndStayUsable) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ndk::ScopedFileDescriptor r(p[0]), w(p[1]);
    ndk::ScopedFileDescriptor back;
    ASSERT_EQ(call_echo_fd(this->binder(), w.get(), &back), STATUS_OK);
    ASSERT_EQ(write(back.get(), "q", 1), 1);
    char c = 0;
    ASSERT_EQ(read(r.get(), &c, 1), 1);
    EXPECT_EQ(c, 'q');
}

TYPED_TEST(EchoTransportTest, ABinderSentToTheObjectIsCalledBack) {
    // A local echo handed to the target; the call succeeds only if the target can call it back,
    // and 7 is one more than the 6 sent.
    ndk::SpAIBinder mine = new_echo();
    int32_t r = 0;
    ASSERT_EQ(call_back(this->binder(), mine.get(), 6, &r), STATUS_OK);
    EXPECT_EQ(r, 7);
}

TEST(InProcessBinderTest, UserDataClassesAndWeakReferences) {
    struct Data {
        bool* destroyed;
    };
    // Static, so the class is defined once however often the test runs. onCreate returns its
    // argument as user data, and onDestroy records the destruction through the pointer in Data.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "qelvo.test.IData", [](void* a) -> void* { return a; },
        [](void* d) { *static_cast<Data*>(d)->destroyed = true; },
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    bool destroyed = false;
    // Lives on the stack and outlives the binder, so onDestroy can still write through
    // `destroyed`.
    Data data{&destroyed};
    AIBinder* b = AIBinder_new(clazz, &data);
    EXPECT_EQ(AIBinder_getUserData(b), &data);
    EXPECT_EQ(AIBinder_getClass(b), clazz);
    EXPECT_TRUE(AIBinder_associateClass(b, clazz));
    // A binder keeps the class it was created with, so associating a second class fails.
    EXPECT_FALSE(AIBinder_associateClass(b, echo_class()));
    EXPECT_FALSE(AIBinder_isRemote(b));
    // A null recipient is refused with STATUS_UNEXPECTED_NULL before anything is linked.
    EXPECT_EQ(AIBinder_linkToDeath(b, nullptr, nullptr), STATUS_UNEXPECTED_NULL);
    AIBinder_Weak* weak = AIBinder_Weak_new(b);
    // Promotion adds a strong reference, which must be dropped separately, as the next line does.
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, b);
    AIBinder_decStrong(promoted);
    // Drops the last strong reference, so onDestroy has run by the next check and the weak
    // reference can no longer be promoted.
    AIBinder_decStrong(b);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    AIBinder_Weak_delete(weak);
}

// Eight threads make 1000 calls each on one proxy. The values are distinct per thread
// (t*100000+i), so a reply delivered to the wrong caller shows up as r != v+1 and counts as a
// failure.
TEST(CrossProcessTest, ManyThreadsCallInParallel) {
    RemoteEcho echo("qelvo.test.IEcho/parallel");
    ASSERT_NE(echo.binder.get(), nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                int32_t r = 0;
                int32_t v = t * 100000 + i;
                if (call_echo(echo.binder.get(), v, &r) != STATUS_OK || r != v + 1) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// The death callback gets the latch as its cookie. It sets `died` under the mutex so a waiter
// checking the predicate cannot miss the notification.
struct DeathLatch {
    std::mutex m;
    std::condition_variable cv;
    bool died = false;
    static void on_died(void* cookie) {
        auto* l = static_cast<DeathLatch*>(cookie);
        std::lock_guard<std::mutex> lock(l->m);
        l->died = true;
        l->cv.notify_all();
    }
};

TEST(CrossProcessTest, KilledServerFailsCallsFiresDeathAndCanRegisterAgain) {
    // Descriptor names are recorded before the block, so anything the dead server leaves behind in
    // this process shows up as growth afterwards.
    const std::set<std::string> fds_before = open_fds();
    {
        const char* name = "qelvo.test.IEcho/restart";
        auto echo = std::make_unique<RemoteEcho>(name);
        ASSERT_NE(echo->binder.get(), nullptr);
        DeathLatch latch;
        ndk::ScopedAIBinder_DeathRecipient recipient(
            AIBinder_DeathRecipient_new(DeathLatch::on_died));
        // The cookie is `latch`, which stays alive on this stack frame until after the death has
        // been observed.
        ASSERT_EQ(AIBinder_linkToDeath(echo->binder.get(), recipient.get(), &latch), STATUS_OK);

        echo->server.kill_and_wait();
        int32_t r = 0;
        // After the kill, calls fail with STATUS_DEAD_OBJECT instead of hanging.
        EXPECT_EQ(call_echo(echo->binder.get(), 1, &r), STATUS_DEAD_OBJECT);
        {
            std::unique_lock<std::mutex> lock(latch.m);
            // Waits up to 5 s for the death callback; the predicate covers the case where it fired
            // before the wait began.
            ASSERT_TRUE(
                latch.cv.wait_for(lock, std::chrono::seconds(5), [&] { return latch.died; }));
        }
        EXPECT_FALSE(AIBinder_isAlive(echo->binder.get()));

        // The manager drops the dead registration (it learns of the death on its own).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The manager still answers with the old binder until it processes the death, so it is
        // polled until it answers null or 5 s pass.
        ndk::SpAIBinder stale(AServiceManager_checkService(name));
        while (stale.get() != nullptr && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            stale.set(AServiceManager_checkService(name));
        }
        EXPECT_EQ(stale.get(), nullptr);

        // The same name can be registered again by a new server, and calls reach the new process.
        RemoteEcho restarted(name);
        ASSERT_NE(restarted.binder.get(), nullptr);
        ASSERT_EQ(call_echo(restarted.binder.get(), 1, &r), STATUS_OK);
        EXPECT_EQ(r, 2);
    }
    // The death watcher lets go of the dead server's connections on its own thread: wait for
    // it, within a deadline no busy machine reaches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checks every 5 ms until the count is back to the baseline or 10 s have passed.
    while (open_fds().size() > fds_before.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(open_fds().size(), fds_before.size() + 0u)
        << "descriptors left behind (idle connections of a live remote are released with it)";
}

// A local echo whose kEcho blocks until opened: a call back into this process that stays in
// flight for as long as the test wants.
class GatedEcho {
  public:
    // The GatedEcho itself is the user data, so the handler reaches its gate through
    // AIBinder_getUserData. The object must outlive every call into the binder.
    GatedEcho() : binder_(AIBinder_new(gated_class(), this)) {}
    AIBinder* get() const { return binder_.get(); }
    // Returns false if no kEcho call reaches the handler within 30 s.
    bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    // Releases every handler blocked in the gate. The flag stays set, so later calls pass straight
    // through.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    // Uses the echo descriptor so the remote side accepts it as an echo. onDestroy does nothing
    // because the user data is the GatedEcho, which owns itself.
    static const AIBinder_Class* gated_class() {
        static const AIBinder_Class* c = AIBinder_Class_define(
            kEchoDescriptor, [](void* a) { return a; }, [](void*) {},
            [](AIBinder* b, transaction_code_t code, const AParcel* in,
               AParcel* out) -> binder_status_t {
                if (code != kEcho) return STATUS_UNKNOWN_TRANSACTION;
                auto* self = static_cast<GatedEcho*>(AIBinder_getUserData(b));
                // The handler marks itself entered, then waits on open_. The wait releases the
                // mutex, so wait_entered and open() can take it meanwhile.
                std::unique_lock<std::mutex> lock(self->mutex_);
                self->entered_ = true;
                self->changed_.notify_all();
                self->changed_.wait(lock, [&] { return self->open_; });
                int32_t v = 0;
                // Reads the argument only after the gate opens, then replies with it plus one, as
                // echo does.
                if (binder_status_t s = AParcel_readInt32(in, &v); s != STATUS_OK) return s;
                return AParcel_writeInt32(out, v + 1);
            });
        return c;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;  // guarded by mutex_
    bool open_ = false;     // guarded by mutex_
    ndk::SpAIBinder binder_;
};

// A server that ends its pool on SIGTERM (qelvo::end_thread_pool_on_termination_signals): the
// call in flight (its transaction waiting on a call back into this process) fails at once, the
// pool returns once that transaction is over, and the server exits 0 with its socket removed.
TEST(CrossProcessTest, EndedPoolFailsTheCallInFlightAndReturns) {
    const std::string name = "qelvo.test.IEcho/ending";
    ChildProcess server({QELVO_TEST_SERVER, name, "--end-on-signal"});
    ASSERT_EQ(server.read_line(), "registered") << server.err();
    ndk::SpAIBinder remote(AServiceManager_getService(name.c_str()));
    ASSERT_NE(remote.get(), nullptr);
    int32_t server_pid = 0;
    // The pid is kept to check at the end that no socket file named for this server is left in the
    // binder folder.
    ASSERT_EQ(call_pid(remote.get(), &server_pid), STATUS_OK);

    GatedEcho gate;
    std::promise<binder_status_t> done;
    std::future<binder_status_t> result = done.get_future();
    // Runs on its own thread because it blocks: the server calls back into `gate`, which holds
    // that call until it opens.
    std::thread caller([&] {
        int32_t r = 0;
        done.set_value(call_back(remote.get(), gate.get(), 1, &r));
    });
    const bool entered = gate.wait_entered();
    // SIGTERM is sent only once the call back is parked in the gate. Otherwise the assertion below
    // fails after cleanup.
    if (entered) server.signal(SIGTERM);
    // The server shuts the connection down under the call: it fails before the gate opens.
    const bool failed_in_flight = result.wait_for(std::chrono::seconds(30)) ==
                                  std::future_status::ready;
    // The pool has not returned: it waits for the transaction, which waits on the gate. (A
    // server that had left the connection open would have failed the call only by exiting,
    // its line already written.)
    const auto early = server.wait_for_out_line(
        [](const std::string& l) { return l == "pool returned"; }, std::chrono::milliseconds(100));
    // Opened before any ASSERT, so the caller thread can finish and be joined. A failed assertion
    // that destroyed a joinable std::thread would end the process.
    gate.open();
    caller.join();
    ASSERT_TRUE(entered);
    ASSERT_TRUE(failed_in_flight);
    EXPECT_NE(result.get(), STATUS_OK);
    EXPECT_FALSE(early.has_value());
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(60)), std::optional<int>(0))
        << server.ending() << "; standard error:\n"
        << server.err();
    // The server's last line of output must be "pool returned", written after the transaction
    // ended.
    EXPECT_EQ(ChildProcess::lines(server.out()).back(), "pool returned");
    // The server's files in the binder folder carry "p<pid>-" in their names; none may remain once
    // it has exited.
    for (const auto& e : std::filesystem::directory_iterator(kEnv->binder_dir())) {
        EXPECT_EQ(e.path().filename().string().find("p" + std::to_string(server_pid) + "-"),
                  std::string::npos);
    }
}

// A marked registration succeeds only for an instance the manager treats as declared; without the
// mark, an undeclared name registers too.
TEST(ServiceManagerTest, StabilityMarkNeedsADeclaredInstance) {
    struct Case {
        const char* name;
        bool mark;
        bool accepted;
    };
    const Case cases[] = {
        {"qelvo.test.IEcho/declared", true, true},
        {"qelvo.test.IEcho/also", true, true},
        {"qelvo.test.IEcho/undeclared", true, false},
        {"qelvo.test.IEcho/undeclared", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.mark ? " marked" : " unmarked"));
        std::vector<std::string> argv{QELVO_TEST_SERVER, c.name};
        if (c.mark) argv.push_back("--vintf-mark");
        // Each server lives only for its iteration and is destroyed before the next case starts.
        ChildProcess server(argv);
        EXPECT_EQ(server.read_line(), c.accepted ? "registered" : "refused -3");
    }
    // Two instances are declared and the third is not, matching the accepted column of the table.
    EXPECT_TRUE(AServiceManager_isDeclared("qelvo.test.IEcho/declared"));
    EXPECT_TRUE(AServiceManager_isDeclared("qelvo.test.IEcho/also"));
    EXPECT_FALSE(AServiceManager_isDeclared("qelvo.test.IEcho/undeclared"));
}

}  // namespace
}  // namespace qelvo::testing
