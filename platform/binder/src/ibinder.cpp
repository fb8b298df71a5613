// Classes, binder objects, strong and weak references, stability marks, death recipients.
#include <cstdlib>

#include <android/binder_ibinder.h>
#include <android/binder_stability.h>

#include "binder_impl.h"
#include "process_state.h"
#include "remote.h"

using namespace qelvo::binder;

// Each binder gets its own shared anchor. Weak references copy this shared_ptr, so the anchor
// outlives the binder and promote() can find self cleared instead of a freed object.
AIBinder::AIBinder() : anchor(std::make_shared<WeakAnchor>(this)) {}
AIBinder::~AIBinder() = default;

namespace qelvo::binder {

LocalBinder::LocalBinder(const AIBinder_Class* c, void* data) : user_data(data) { clazz = c; }
LocalBinder::~LocalBinder() {
    const AIBinder_Class* c = clazz.load();
    // Hands on_destroy the pointer that on_create returned in AIBinder_new.
    if (c->on_destroy != nullptr) c->on_destroy(user_data);
}

ProxyBinder::ProxyBinder(std::shared_ptr<Remote> r, uint64_t id, std::string d)
    : remote(std::move(r)), object_id(id), descriptor_(std::move(d)) {}

ProxyBinder::~ProxyBinder() {
    // Death links naming this proxy are dropped, and the process table forgets it, before any
    // release goes out.
    remote->unlink_all(this);
    ProcessState::get().forget_proxy(this);
    uint64_t count = received.load();
    // The release carries the number of references received, so the owner drops them in one
    // message. No release is sent for the context object, when none was received, or when the
    // remote is already dead.
    if (object_id != kContextObjectId && count > 0 && !remote->dead()) {
        remote->release(object_id, count);
    }
}

AIBinder* promote(const std::shared_ptr<WeakAnchor>& anchor) {
    // The anchor mutex is also held by AIBinder_decStrong while it clears self, so self is either
    // a binder whose delete has not started or null.
    MutexLock lock(anchor->mutex);
    AIBinder* b = anchor->self;
    if (b == nullptr) return nullptr;
    // Only revive a binder whose count is still positive; zero means its deleter is running.
    int32_t c = b->strong.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads c and the loop retries. For example, a count of 2
    // becomes 3 and the caller owns the new reference; if it drops to 0 meanwhile, the loop exits
    // with null.
    while (c > 0) {
        if (b->strong.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return b;
    }
    return nullptr;
}

}  // namespace qelvo::binder

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    // Any null argument returns null here, where the other class calls abort.
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr) {
        return nullptr;
    }
    // Classes live for the rest of the process, as on the platform.
    return new AIBinder_Class{interfaceDescriptor, onCreate, onDestroy, onTransact};
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz == nullptr) std::abort();
    clazz->on_dump = onDump;
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    if (clazz == nullptr) std::abort();
    return clazz->descriptor.c_str();
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) std::abort();
    void* data = clazz->on_create(args);
    return new LocalBinder(clazz, data);
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder != nullptr && binder->is_remote(); }

bool AIBinder_isAlive(const AIBinder* binder) {
    if (binder == nullptr) return false;
    if (!binder->is_remote()) return true;
    return !static_cast<const ProxyBinder*>(binder)->remote->dead();
}

void AIBinder_incStrong(AIBinder* binder) {
    if (binder == nullptr) std::abort();
    binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder == nullptr) std::abort();
    // acq_rel: the last owner must see every write made through the binder before deleting it.
    if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        qelvo::MutexLock lock(binder->anchor->mutex);
        binder->anchor->self = nullptr;
    }
    delete binder;
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder == nullptr ? -1 : binder->strong.load();
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    const AIBinder_Class* current = binder->clazz.load();
    // Setting the same class again succeeds. Otherwise only a proxy with no class yet, whose
    // descriptor equals the class's, can take one.
    if (current == clazz) return true;
    if (current != nullptr || !binder->is_remote()) return false;
    if (binder->descriptor() != clazz->descriptor) return false;
    const AIBinder_Class* expected = nullptr;
    // When two threads race, the loser still returns true if the winner set this same class; a
    // different class loses.
    return binder->clazz.compare_exchange_strong(expected, clazz) || expected == clazz;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder == nullptr ? nullptr : binder->clazz.load();
}

void* AIBinder_getUserData(AIBinder* binder) {
    if (binder == nullptr || binder->is_remote()) return nullptr;
    return static_cast<LocalBinder*>(binder)->user_data;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    return new AIBinder_Weak{binder->anchor, binder};
}
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    return weakBinder == nullptr ? nullptr : promote(weakBinder->anchor);
}
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
    return weak == nullptr ? nullptr : new AIBinder_Weak(*weak);
}
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) { return lhs < rhs; }
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
    // Compares the addresses stored when each weak reference was made, not the anchors.
    return lhs->address < rhs->address;
}

void AIBinder_markVintfStability(AIBinder* binder) {
    // Stability is set only on local binders; a null binder or a proxy aborts.
    if (binder == nullptr || binder->is_remote()) std::abort();
    binder->stability = Stability::kVintf;
}
void AIBinder_markVendorStability(AIBinder* binder) {
    if (binder == nullptr || binder->is_remote()) std::abort();
    binder->stability = Stability::kVendor;
}
void AIBinder_markSystemStability(AIBinder* binder) {
    if (binder == nullptr || binder->is_remote()) std::abort();
    binder->stability = Stability::kSystem;
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    auto state = std::make_shared<RecipientState>();
    state->on_died = onBinderDied;
    return new AIBinder_DeathRecipient{std::move(state)};
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    // Stored under the state's mutex, the same one that guards the deleted flag.
    qelvo::MutexLock lock(recipient->state->mutex);
    recipient->state->on_unlinked = onUnlinked;
}

// Links that still name the recipient stay in their Remote but never fire again.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    {
        qelvo::MutexLock lock(recipient->state->mutex);
        // Set under the mutex before the handle is freed, so any other holder of the shared state
        // sees the recipient as deleted from then on.
        recipient->state->deleted = true;
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    // Death links exist only for proxies; a local binder cannot die apart from this process.
    if (!binder->is_remote()) return STATUS_INVALID_OPERATION;
    return static_cast<ProxyBinder*>(binder)->remote->link(binder, recipient, cookie);
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->is_remote()) return STATUS_INVALID_OPERATION;
    return static_cast<ProxyBinder*>(binder)->remote->unlink(binder, recipient, cookie);
}

uid_t AIBinder_getCallingUid() { return calling_identity().uid; }
pid_t AIBinder_getCallingPid() { return calling_identity().pid; }

}  // extern "C"

namespace qelvo {
bool binder_is_vintf_stable(AIBinder* binder) {
    // False for null. Only kVintf counts; kVendor and kSystem do not.
    return binder != nullptr && binder->stability.load() == Stability::kVintf;
}
}  // namespace qelvo
