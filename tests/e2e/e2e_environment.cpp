// The program-wide binder folder and restartable service manager of the multi-process tests.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {

namespace {

class E2EEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        ASSERT_FALSE(dir_->path().empty());
        // Before this process makes its first binder call: every lookup goes to this folder.
        ::setenv("QELVO_BINDER_DIR", dir_->path().c_str(), 1);
        restart();
    }
    void TearDown() override {
        manager_.reset();
        dir_.reset();
    }
    const std::string& dir() const { return dir_->path(); }
    void kill() {
        manager_.reset();  // SIGKILL and reaped
        // The dead manager's socket file stays behind; removed so a restart can wait for the
        // new one.
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(dir_->path()) / "servicemanager", ec);
    }
    void restart() {
        manager_ = start_service_manager(dir_->path(), /*with_vintf=*/true);
        ASSERT_TRUE(manager_->started());
    }
    pid_t pid() const { return manager_ ? manager_->pid() : -1; }

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SpawnedProcess> manager_;
};

E2EEnvironment* const g_environment =
    static_cast<E2EEnvironment*>(::testing::AddGlobalTestEnvironment(new E2EEnvironment));

}  // namespace

const std::string& e2e_binder_dir() { return g_environment->dir(); }
void kill_service_manager() { g_environment->kill(); }
void restart_service_manager() { g_environment->restart(); }
pid_t service_manager_pid() { return g_environment->pid(); }

}  // namespace qelvo::testing
