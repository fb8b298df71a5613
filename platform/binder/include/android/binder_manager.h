// The service manager: named registration and lookup of binders.
//
// All calls go to qelvo-servicemanager at the well-known socket of QELVO_BINDER_DIR. A
// transport failure answers EX_TRANSACTION_FAILED (addService), null (lookups) or false.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// EX_NONE on registration; EX_ILLEGAL_ARGUMENT for a refused name or binder (a binder marked for
// VINTF stability under an undeclared instance); EX_TRANSACTION_FAILED when unreachable.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// The registered binder (a strong reference owned by the caller) or null, without waiting.
AIBinder* AServiceManager_checkService(const char* instance);
// Like waitForService, but gives up after about five seconds.
AIBinder* AServiceManager_getService(const char* instance);
// Blocks until the instance is registered.
AIBinder* AServiceManager_waitForService(const char* instance);
// True when a VINTF manifest given to the manager declares the instance.
bool AServiceManager_isDeclared(const char* instance);
// Calls `callback` for each declared instance of `interface` (e.g. "android.hardware.foo.IFoo").
void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance, void* context));

#ifdef __cplusplus
}  // extern "C"
#endif
