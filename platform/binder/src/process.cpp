// ABinderProcess_*: the thread pool of this process.
#include <android/binder_process.h>

#include "process_state.h"

using qelvo::binder::ProcessState;

extern "C" {

// False for zero or once the pool has started; startThreadPool uses the count (15 by default) as
// the server's slot count.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return ProcessState::get().set_max_threads(numThreads);
}
// When the endpoint cannot be created, nothing starts and isThreadPoolStarted stays false.
void ABinderProcess_startThreadPool() { ProcessState::get().start_pool(); }
bool ABinderProcess_isThreadPoolStarted() { return ProcessState::get().pool_started(); }
// Blocks until the pool is ended, then lets go of every exported object.
void ABinderProcess_joinThreadPool() { ProcessState::get().join_pool(); }

}  // extern "C"
