// Test helper: registers a RecordingSensors under the given name and serves it.
//   gen_sensors_test_server NAME
// Prints "registered" on stdout once the manager has the binder, then serves (or exits 1).
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>

#include "recording_sensors.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    auto sensors = ndk::SharedRefBase::make<qelvo::testing::RecordingSensors>();
    ndk::SpAIBinder binder = sensors->asBinder();
    binder_exception_t e = AServiceManager_addService(binder.get(), argv[1]);
    if (e != EX_NONE) {
        std::printf("refused %d\n", e);
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
