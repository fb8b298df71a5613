// Binder objects, classes, references, transactions and death notification.
//
// See binder_status.h for the conventions of the C API. Reference counting: every AIBinder*
// returned by a function carries one strong reference owned by the caller (release it with
// AIBinder_decStrong, or hand it to ndk::SpAIBinder). Local binders live in this process and
// keep their class's creation result as user data; remote binders (proxies) stand for an object
// in another process, one proxy per remote object per process.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    // The call returns as soon as the request is sent; no reply is read.
    FLAG_ONEWAY = 0x01,
};

enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};

typedef struct AIBinder_Class AIBinder_Class;
typedef struct AIBinder AIBinder;
typedef struct AIBinder_Weak AIBinder_Weak;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;
typedef struct AParcel AParcel;

// Makes the user data of a new local binder from AIBinder_new's args.
typedef void* (*AIBinder_Class_onCreate)(void* args);
// Releases the user data when the local binder is destroyed.
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Serves one transaction on a local binder; `in` is positioned after the interface header.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);

// A class lives for the rest of the process. Returns null when any argument is null.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

// A new local binder with one strong reference; onCreate(args) gives its user data.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);
bool AIBinder_isRemote(const AIBinder* binder);
// False once the owner of a remote binder is known to be dead; always true for local ones.
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

// The caller of the transaction served on this thread, or this process outside one.
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// True when the binder is (or now becomes) of this class: a local binder only of its own class;
// a remote one when its interface descriptor equals the class's.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
void* AIBinder_getUserData(AIBinder* binder);

// A new request parcel for `binder` holding the interface header of its class.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Sends *in (always consumed and nulled) and on success stores the reply in *out.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A strong reference, or null when the binder is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}  // extern "C"
#endif
