// The binder thread pool of this process.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Caps the threads the pool spawns (joined threads come on top). Only before the pool starts;
// returns false afterwards or for 0.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Starts serving this process's binders on the pool threads. Idempotent.
void ABinderProcess_startThreadPool(void);
bool ABinderProcess_isThreadPoolStarted(void);
// Makes the calling thread a pool thread; it does not return while the process serves.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}  // extern "C"
#endif
