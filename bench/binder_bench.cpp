// Binder round trips to another process against the same bytes over a bare socket pair between
// the same two processes. Both processes are pinned to CPU 0: a wake that crosses CPUs costs more
// than what is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>

#include "qelvo/binder_host.h"
#include "service_registry.h"

namespace {

// The child registers the echo object under this name and the parent looks it up with it, so both
// sides must use the same string.
constexpr const char* kName = "qelvo.bench.IEcho/default";

// Used in the parent and in the child after fork. pid 0 means the calling thread, and threads it
// creates afterwards inherit the mask, so the child's echo threads and binder thread also run on
// CPU 0.
void pin_cpu0() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Code FIRST_CALL_TRANSACTION + 1 carries a descriptor before the int32; it is read and closed
// here. The reply is v + 1, so an input of 41 answers 42. A failed read's status becomes the
// transaction's status.
binder_status_t echo_transact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code == FIRST_CALL_TRANSACTION + 1) {
        int fd = -1;
        if (auto s = AParcel_readParcelFileDescriptor(in, &fd); s != STATUS_OK) return s;
        close(fd);
    }
    int32_t v = 0;
    if (auto s = AParcel_readInt32(in, &v); s != STATUS_OK) return s;
    return AParcel_writeInt32(out, v + 1);
}

// Defined once per process. The child creates its local object from it and the parent associates
// its proxy with it, so both share the one descriptor.
const AIBinder_Class* echo_class() {
    static const AIBinder_Class* c = AIBinder_Class_define(
        "qelvo.bench.IEcho", [](void* a) { return a; }, [](void*) {}, echo_transact);
    return c;
}

// The socket counterpart of echo_transact, one thread per socket pair. Each message is sent back
// with the length received, and any descriptors that came with it are closed. The loop ends when
// recvmsg returns 0 or an error.
void echo_socket(int s) {
    char buf[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    while (true) {
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(s, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0) return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            int fd;
            memcpy(&fd, CMSG_DATA(c), sizeof fd);
            close(fd);
        }
        send(s, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
}

struct Peer {
    int plain = -1;
    int with_fd = -1;
    int spare_fd = -1;
    ndk::SpAIBinder echo;

    Peer() {
        // The string is static so that the capture-free atexit lambda can name it. It is set
        // before fork, so the child inherits the same value.
        static const std::string dir = "/tmp/qelvo-bench-" + std::to_string(getpid());
        setenv("QELVO_BINDER_DIR", dir.c_str(), 1);
        // The sockets outlive nothing: the folder goes when the benchmark program exits.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        // There is one pair per socket benchmark. End 0 stays in the parent and end 1 goes to a
        // child echo thread.
        int a[2], b[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, a);
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, b);
        pid_t pid = fork();
        if (pid == 0) {
            // The child is killed if the benchmark process dies, so it never outlives the run.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pin_cpu0();
            std::thread(echo_socket, a[1]).detach();
            std::thread(echo_socket, b[1]).detach();
            // The child becomes the context manager, so its registry answers the parent's
            // AServiceManager_getService. Echo is added before the thread pool is joined. _exit
            // runs only if joinThreadPool returns.
            auto* registry = new qelvo::sm::ServiceRegistry({});
            qelvo::become_context_manager(registry->binder().get());
            registry->add(kName, ndk::SpAIBinder(AIBinder_new(echo_class(), nullptr)), getpid());
            ABinderProcess_setThreadPoolMaxThreadCount(1);
            ABinderProcess_joinThreadPool();
            _exit(0);
        }
        pin_cpu0();
        plain = a[0];
        with_fd = b[0];
        spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        echo.set(AServiceManager_getService(kName));
        // This is what lets the parent transact on the proxy with echo_class's codes.
        AIBinder_associateClass(echo.get(), echo_class());
    }
};

// The Peer is built on the first call and never destroyed, so the child and sockets serve all four
// benchmarks. Because peer() is called before the timed loop, the fork is not timed.
Peer& peer() {
    static Peer* p = new Peer;
    return *p;
}

// Each reply becomes the next v, chaining the calls. AIBinder_transact takes ownership of `in`. A
// failed call stops the benchmark with an error.
void binder_round_trip(benchmark::State& state, bool with_fd) {
    Peer& p = peer();
    if (p.echo.get() == nullptr) {
        state.SkipWithError("no echo service");
        return;
    }
    int32_t v = 0;
    for (auto _ : state) {
        AParcel* in = nullptr;
        AIBinder_prepareTransaction(p.echo.get(), &in);
        if (with_fd) AParcel_writeParcelFileDescriptor(in, p.spare_fd);
        AParcel_writeInt32(in, v);
        AParcel* out = nullptr;
        if (AIBinder_transact(p.echo.get(), FIRST_CALL_TRANSACTION + (with_fd ? 1 : 0), &in, &out,
                              0) != STATUS_OK) {
            state.SkipWithError("transaction failed");
            return;
        }
        AParcel_readInt32(out, &v);
        AParcel_delete(out);
    }
    benchmark::DoNotOptimize(v);
}

void socket_round_trip(benchmark::State& state, bool with_fd) {
    Peer& p = peer();
    int s = with_fd ? p.with_fd : p.plain;
    // The same bytes a binder request and reply carry: header, interface token, one int32.
    char req[40 + 24 + 8 + 4] = {};
    // That is 76 bytes with a descriptor and 68 without.
    const size_t req_size = with_fd ? sizeof req : sizeof req - 8;
    char rep[40 + 4];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (auto _ : state) {
        iovec iov{req, req_size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // SCM_RIGHTS sends spare_fd on every message, which echo_socket closes, matching the
        // binder descriptor path.
        if (with_fd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &p.spare_fd, sizeof(int));
        }
        sendmsg(s, &msg, MSG_NOSIGNAL);
        // Blocking here until the echo returns makes each iteration a full round trip.
        recv(s, rep, sizeof rep, 0);
    }
}

void BM_BinderRoundTrip(benchmark::State& state) { binder_round_trip(state, false); }
void BM_SocketRoundTrip(benchmark::State& state) { socket_round_trip(state, false); }
void BM_BinderRoundTripWithFd(benchmark::State& state) { binder_round_trip(state, true); }
void BM_SocketRoundTripWithFd(benchmark::State& state) { socket_round_trip(state, true); }

// BM_SocketRoundTrip is registered first, so its first call to peer() builds the shared setup.
BENCHMARK(BM_SocketRoundTrip);
BENCHMARK(BM_BinderRoundTrip);
BENCHMARK(BM_SocketRoundTripWithFd);
BENCHMARK(BM_BinderRoundTripWithFd);

}  // namespace
