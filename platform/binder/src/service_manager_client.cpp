// AServiceManager_*: calls on the service manager's context object.
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>

#include "process_state.h"
#include "qelvo/service_manager_client.h"
#include "qelvo/service_manager_protocol.h"

namespace {

using qelvo::binder::ProcessState;

// Defined once on first use; every object of this class merely echoes its argument on create, does
// nothing on destroy, and answers every incoming code with STATUS_UNKNOWN_TRANSACTION, so the
// class only gives outgoing calls the manager's descriptor.
const AIBinder_Class* manager_class() {
    static const AIBinder_Class* clazz = [] {
        auto noop_create = [](void* a) -> void* { return a; };
        auto noop_destroy = [](void*) {};
        auto no_transact = [](AIBinder*, transaction_code_t, const AParcel*,
                              AParcel*) -> binder_status_t { return STATUS_UNKNOWN_TRANSACTION; };
        return AIBinder_Class_define(qelvo::sm::kServiceManagerDescriptor, noop_create,
                                     noop_destroy, no_transact);
    }();
    return clazz;
}

// One transaction with the manager: the reply parcel, or null with the status saying why.
template <typename Fill>
binder_status_t transact_once(const ndk::SpAIBinder& sm, transaction_code_t code, Fill& fill,
                              ndk::ScopedAParcel* reply) {
    AIBinder_associateClass(sm.get(), manager_class());
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(sm.get(), &in); s != STATUS_OK) return s;
    // AIBinder_transact takes ownership of `in` whatever its result, so only this early return has
    // to delete the request parcel itself.
    if (binder_status_t s = fill(in); s != STATUS_OK) {
        AParcel_delete(in);
        return s;
    }
    AParcel* out = nullptr;
    // Flags 0 make this a two-way call, so `out` carries the reply on success.
    if (binder_status_t s = AIBinder_transact(sm.get(), code, &in, &out, 0); s != STATUS_OK) {
        return s;
    }
    *reply = ndk::ScopedAParcel(out);
    return STATUS_OK;
}

// The request parcel for `code`, written by `fill`; the reply after an ok status header, or
// null with *exception set. The process keeps one connection to the manager; a call that finds
// it dead (the manager restarted) is made once more on a fresh one.
template <typename Fill>
ndk::ScopedAParcel call(transaction_code_t code, Fill fill, binder_exception_t* exception) {
    *exception = EX_TRANSACTION_FAILED;
    ndk::ScopedAParcel reply;
    // Attempt 0 uses the cached context object; on STATUS_DEAD_OBJECT it is forgotten and attempt
    // 1 fetches another. Any other failure, or a second STATUS_DEAD_OBJECT, returns null with
    // *exception left at EX_TRANSACTION_FAILED.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ndk::SpAIBinder sm = ProcessState::get().context_object();
        if (sm.get() == nullptr) return ndk::ScopedAParcel();
        const binder_status_t s = transact_once(sm, code, fill, &reply);
        if (s == STATUS_OK) break;
        if (s != STATUS_DEAD_OBJECT || attempt == 1) return ndk::ScopedAParcel();
        ProcessState::get().forget_context_object(sm.get());
    }
    // The reply is returned positioned just past its status header, so callers read the body
    // directly; *exception is set even on success.
    AStatus* status = nullptr;
    if (AParcel_readStatusHeader(reply.get(), &status) != STATUS_OK) return ndk::ScopedAParcel();
    ndk::ScopedAStatus st(status);
    *exception = st.getExceptionCode();
    if (!st.isOk()) return ndk::ScopedAParcel();
    return reply;
}

auto write_name(const char* name) {
    return [name](AParcel* in) { return ndk::AParcel_writeString(in, std::string(name)); };
}

}  // namespace

extern "C" {

// Only the exception code is returned; any reply body is discarded.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
    binder_exception_t e;
    call(
        qelvo::sm::kAddService,
        [&](AParcel* in) {
            // The name is written first and the binder only if that succeeded, so the first
            // failing status is the one returned.
            binder_status_t s = ndk::AParcel_writeString(in, std::string(instance));
            return s == STATUS_OK ? AParcel_writeStrongBinder(in, binder) : s;
        },
        &e);
    return e;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (instance == nullptr) return nullptr;
    binder_exception_t e;
    // A failed call and an exception from the manager both end in a null result; the exception
    // code itself is not looked at.
    ndk::ScopedAParcel reply = call(qelvo::sm::kCheckService, write_name(instance), &e);
    if (reply.get() == nullptr) return nullptr;
    AIBinder* binder = nullptr;
    // The reference read from the reply goes to the caller; a reply holding a null binder also
    // yields null.
    if (AParcel_readStrongBinder(reply.get(), &binder) != STATUS_OK) return nullptr;
    return binder;
}

// The pause doubles after each miss (1, 2, 4, 8, 16, 32, 64 ms) and then stays at 100 ms; there is
// no deadline.
AIBinder* AServiceManager_waitForService(const char* instance) {
    // Polls with a growing pause (1 ms to 100 ms): registration is rare and this keeps the
    // manager free of parked calls.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (AIBinder* b = AServiceManager_checkService(instance)) return b;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// Same polling as AServiceManager_waitForService, but it gives up once 5 s have passed. The
// deadline is checked only after a lookup fails, so the call can run past 5 s by up to one pause
// plus one lookup.
AIBinder* AServiceManager_getService(const char* instance) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (AIBinder* b = AServiceManager_checkService(instance)) return b;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

// False stands both for an undeclared instance and for any failure of the call or the read.
bool AServiceManager_isDeclared(const char* instance) {
    if (instance == nullptr) return false;
    binder_exception_t e;
    ndk::ScopedAParcel reply = call(qelvo::sm::kIsDeclared, write_name(instance), &e);
    bool declared = false;
    if (reply.get() == nullptr || AParcel_readBool(reply.get(), &declared) != STATUS_OK) {
        return false;
    }
    return declared;
}

void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char*, void*)) {
    if (interface == nullptr || callback == nullptr) return;
    binder_exception_t e;
    ndk::ScopedAParcel reply = call(qelvo::sm::kDeclaredInstances, write_name(interface), &e);
    std::vector<std::string> names;
    if (reply.get() == nullptr || ndk::AParcel_readVector(reply.get(), &names) != STATUS_OK) {
        return;
    }
    // Each name's pointer is valid only during its callback, because the vector is freed on
    // return.
    for (const std::string& n : names) callback(n.c_str(), context);
}

}  // extern "C"

namespace qelvo {

// std::nullopt marks a failed call or read, which callers can tell apart from an empty list; the
// request has no body.
std::optional<std::vector<std::string>> list_services() {
    binder_exception_t e;
    ndk::ScopedAParcel reply = call(
        qelvo::sm::kListServices, [](AParcel*) { return STATUS_OK; }, &e);
    std::vector<std::string> names;
    if (reply.get() == nullptr || ndk::AParcel_readVector(reply.get(), &names) != STATUS_OK) {
        return std::nullopt;
    }
    return names;
}

}  // namespace qelvo
