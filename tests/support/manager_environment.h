// One service manager for a whole test program, in a private binder folder that becomes this
// process's QELVO_BINDER_DIR before its first binder call. Register it once per program with
// ::testing::AddGlobalTestEnvironment; the manager can be killed and restarted in the folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

// Starts the `manager` program serving `binder_dir` (with --vintf `vintf` unless empty) and
// waits until its socket accepts; a manager that does not get there is a test failure.
std::unique_ptr<ChildProcess> start_service_manager(const std::string& manager,
                                                    const std::string& binder_dir,
                                                    const std::string& vintf = "");

class ManagerEnvironment : public ::testing::Environment {
  public:
    // `manager` is the qelvo-servicemanager program. With `vintf` (a manifest file or folder)
    // it is passed as --vintf; with `manifest_text` that text is written into the private
    // folder and passed instead.
    static ManagerEnvironment* with_vintf(std::string manager, std::string vintf = "");
    static ManagerEnvironment* with_manifest(std::string manager, std::string manifest_text);

    void SetUp() override;
    void TearDown() override;

    // Kills the manager (SIGKILL, reaped); its socket file stays behind, as a crash leaves it.
    void kill();
    // Starts a manager in the same folder and waits until its socket accepts.
    void restart();

    const std::string& binder_dir() const { return binder_dir_; }
    std::string manager_socket() const { return binder_dir_ + "/servicemanager"; }
    pid_t manager_pid() const { return manager_ ? manager_->pid() : -1; }

  private:
    ManagerEnvironment(std::string manager, std::string vintf, std::string manifest_text);

    std::string program_;
    std::string vintf_;
    std::string manifest_text_;
    std::unique_ptr<TempDir> tmp_;  // the private folder, removed at TearDown
    std::string root_;              // its path
    std::string binder_dir_;
    std::unique_ptr<ChildProcess> manager_;
};

}  // namespace qelvo::testing
