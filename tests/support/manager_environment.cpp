/*
 * Runs one service manager child for a gtest environment and restarts it on demand. SetUp makes a
 * private temporary folder, points this process's QELVO_BINDER_DIR at a binder folder inside it,
 * writes the manifest text to a file when one was given, and starts the manager. TearDown kills
 * the manager before removing the folder. start_service_manager builds the command line, passes
 * the binder folder through the child's environment, and polls the manager's socket until a
 * connection succeeds, the child exits or 10 s pass.
 */
#include "tests/support/manager_environment.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace qelvo::testing {

namespace {

// connect succeeds only while something listens on the path, so a socket file left by a dead
// manager gives false.
bool socket_accepts(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

// The raw pointer is meant for AddGlobalTestEnvironment, which takes ownership of it.
ManagerEnvironment* ManagerEnvironment::with_vintf(std::string manager, std::string vintf) {
    return new ManagerEnvironment(std::move(manager), std::move(vintf), "");
}

ManagerEnvironment* ManagerEnvironment::with_manifest(std::string manager,
                                                      std::string manifest_text) {
    return new ManagerEnvironment(std::move(manager), "", std::move(manifest_text));
}

ManagerEnvironment::ManagerEnvironment(std::string manager, std::string vintf,
                                       std::string manifest_text)
    : program_(std::move(manager)),
      vintf_(std::move(vintf)),
      manifest_text_(std::move(manifest_text)) {}

void ManagerEnvironment::SetUp() {
    tmp_ = std::make_unique<TempDir>();
    // The failed assertion returns from SetUp, so no manager is started without a folder.
    ASSERT_FALSE(tmp_->path().empty());
    root_ = tmp_->path();
    // Programs a root test runs as another uid must reach the binder folder inside.
    ::chmod(root_.c_str(), 0755);
    binder_dir_ = root_ + "/binder";
    ::setenv("QELVO_BINDER_DIR", binder_dir_.c_str(), 1);
    if (!manifest_text_.empty()) {
        vintf_ = root_ + "/manifest.xml";
        // The written file replaces vintf_, so every restart passes it as --vintf.
        std::ofstream(vintf_) << manifest_text_;
    }
    restart();
}

void ManagerEnvironment::TearDown() {
    // The manager goes first: its ChildProcess destructor kills and reaps it before the folder it
    // serves is removed.
    manager_.reset();
    tmp_.reset();
}

void ManagerEnvironment::kill() { manager_.reset(); }

void ManagerEnvironment::restart() {
    // A previous manager still held in manager_ is killed and reaped only after the new one has
    // been started, when the assignment destroys it.
    manager_ = start_service_manager(program_, binder_dir_, vintf_);
}

std::unique_ptr<ChildProcess> start_service_manager(const std::string& manager,
                                                    const std::string& binder_dir,
                                                    const std::string& vintf) {
    std::vector<std::string> argv = {manager};
    if (!vintf.empty()) argv.insert(argv.end(), {"--vintf", vintf});
    auto process = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"QELVO_BINDER_DIR", binder_dir}});
    // Ready when the socket accepts: a dead manager's socket file may still be there.
    const std::string socket = binder_dir + "/servicemanager";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!socket_accepts(socket)) {
        // Checking exited makes a manager that died early fail at once instead of after the full
        // 10 s.
        if (std::chrono::steady_clock::now() > deadline || process->exited()) {
            (void)process->wait_exit(std::chrono::milliseconds(0));  // reads what it wrote
            ADD_FAILURE() << "no service manager in " << binder_dir << "; its output:\n"
                          << process->err();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls a deadline
    }
    // Returned even after a failure, so the caller still owns the child and its destructor ends
    // it.
    return process;
}

}  // namespace qelvo::testing
