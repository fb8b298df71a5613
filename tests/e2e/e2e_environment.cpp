// The program-wide binder folder and restartable service manager of the multi-process tests.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace qelvo::testing {

namespace {

testing::ManagerEnvironment* const g_environment = [] {
    auto* env = testing::ManagerEnvironment::with_vintf(kServiceManagerBin, kVintfDir);
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}();

}  // namespace

const std::string& e2e_binder_dir() { return g_environment->binder_dir(); }
void kill_service_manager() { g_environment->kill(); }
void restart_service_manager() { g_environment->restart(); }
pid_t service_manager_pid() { return g_environment->manager_pid(); }

}  // namespace qelvo::testing
