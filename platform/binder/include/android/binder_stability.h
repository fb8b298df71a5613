// Stability marks: which side of the system/vendor boundary a binder may cross.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marks a local binder as part of the stable (VINTF) interface before it is handed out. The
// mark travels with every reference to the binder; the service manager refuses a marked binder
// under an instance the manifests do not declare.
void AIBinder_markVintfStability(AIBinder* binder);
void AIBinder_markVendorStability(AIBinder* binder);
void AIBinder_markSystemStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
