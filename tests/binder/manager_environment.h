// One service manager for a whole test program, in a private binder folder, with a manifest
// declaring "qelvo.test.IEcho/declared" (fqname form) and "qelvo.test.IEcho/also" (interface
// form). Register it once per program with ::testing::AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "child_process.h"

namespace qelvo::binder_test {

class ManagerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The folder is named after this process's pid, so test programs running at the same time
        // get separate folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("qelvo-binder-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        binder_dir_ = (dir_ / "b").string();
        // Set with overwrite before the manager is forked, so the child inherits this folder
        // through its environment.
        setenv("QELVO_BINDER_DIR", binder_dir_.c_str(), 1);
        // The temporary stream closes at the end of this statement, so the manifest is complete on
        // disk before the manager starts.
        std::ofstream(dir_ / "manifest.xml")
            << "<manifest version=\"1.0\" type=\"device\">\n"
               "  <hal "
               "format=\"aidl\"><name>qelvo.test</name><fqname>IEcho/declared</fqname></hal>\n"
               "  <hal format=\"aidl\"><name>qelvo.test</name>\n"
               "    <interface><name>IEcho</name><instance>also</instance></interface></hal>\n"
               "</manifest>\n";
        manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            QELVO_SERVICEMANAGER, "--vintf", (dir_ / "manifest.xml").string()});
        // Ready when the well-known socket accepts a connection.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each round connects a fresh socket for up to 10 seconds. A refused connect means the
        // manager has not bound its socket yet.
        while (std::chrono::steady_clock::now() < deadline) {
            int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", manager_socket().c_str());
            bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (ok) return;
            std::this_thread::yield();
        }
        FAIL() << "service manager did not start";
    }
    void TearDown() override {
        // The manager is killed and reaped before the folder is removed, so the process is gone
        // before its socket files are deleted.
        manager_.reset();
        std::filesystem::remove_all(dir_);
    }

    const std::string& binder_dir() const { return binder_dir_; }
    // With pid 1234 and /tmp as the temp directory, this is
    // /tmp/qelvo-binder-test-1234/b/servicemanager.
    std::string manager_socket() const { return binder_dir_ + "/servicemanager"; }
    // Returns -1 before SetUp and after TearDown.
    pid_t manager_pid() const { return manager_ ? manager_->pid() : -1; }

  private:
    std::filesystem::path dir_;
    std::string binder_dir_;
    std::unique_ptr<ChildProcess> manager_;
};

}  // namespace qelvo::binder_test
