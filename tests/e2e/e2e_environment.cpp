// The program-wide binder folder and service manager of the multi-process tests.
#include <stdlib.h>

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
        manager_ = start_service_manager(dir_->path(), /*with_vintf=*/true);
        ASSERT_TRUE(manager_->started());
    }
    void TearDown() override {
        manager_.reset();
        dir_.reset();
    }
    const std::string& dir() const { return dir_->path(); }

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SpawnedProcess> manager_;
};

E2EEnvironment* const g_environment =
    static_cast<E2EEnvironment*>(::testing::AddGlobalTestEnvironment(new E2EEnvironment));

}  // namespace

const std::string& e2e_binder_dir() { return g_environment->dir(); }

}  // namespace qelvo::testing
