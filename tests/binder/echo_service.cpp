/*
 * Serves and calls a small echo interface through the NDK binder API. echo_class defines the class
 * once, and on_transact is the server side that binders from new_echo dispatch to. Every client
 * call goes through the shared call template: it associates the class, fills the request,
 * transacts synchronously and hands the reply to a reader. For kCallBack the server in turn
 * becomes a client of a binder the caller sent, using the same call_echo path.
 */
#include "echo_service.h"

#include <unistd.h>

#include <android/binder_parcel_utils.h>

namespace qelvo::testing {

namespace {

// Each case reads its arguments in the order the matching client function writes them. The first
// failing status is returned unchanged. For kEcho, a request of 1 gets a reply of 2.
binder_status_t on_transact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    switch (code) {
        case kEcho: {
            int32_t v = 0;
            if (binder_status_t s = AParcel_readInt32(in, &v); s != STATUS_OK) return s;
            return AParcel_writeInt32(out, v + 1);
        }
        case kEchoFd: {
            ndk::ScopedFileDescriptor fd;
            if (auto s = ndk::AParcel_readRequiredParcelFileDescriptor(in, &fd); s != STATUS_OK) {
                return s;
            }
            // The received descriptor stays owned by fd and is closed when this case returns, so
            // the reply carries a descriptor of the parcel's own.
            return ndk::AParcel_writeRequiredParcelFileDescriptor(out, fd);
        }
        case kCallBack: {
            ndk::SpAIBinder callee;
            int32_t v = 0;
            if (auto s = ndk::AParcel_readRequiredStrongBinder(in, &callee); s != STATUS_OK)
                return s;
            if (auto s = AParcel_readInt32(in, &v); s != STATUS_OK) return s;
            // The callee gets the echo class so that call_echo can transact on it. Whatever its
            // kEcho returns (v + 1 for an echo binder) becomes this reply.
            AIBinder_associateClass(callee.get(), echo_class());
            int32_t r = 0;
            if (auto s = call_echo(callee.get(), v, &r); s != STATUS_OK) return s;
            return AParcel_writeInt32(out, r);
        }
        case kPid:
            return AParcel_writeInt32(out, static_cast<int32_t>(getpid()));
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

template <typename Fill, typename Read>
binder_status_t call(AIBinder* b, transaction_code_t code, Fill fill, Read read) {
    AIBinder_associateClass(b, echo_class());
    AParcel* in = nullptr;
    if (auto s = AIBinder_prepareTransaction(b, &in); s != STATUS_OK) return s;
    // If the fill fails, the request was never sent, so it is deleted here. Once a transaction has
    // run, the reply is wrapped so that it is deleted after reading.
    if (auto s = fill(in); s != STATUS_OK) {
        AParcel_delete(in);
        return s;
    }
    AParcel* out = nullptr;
    if (auto s = AIBinder_transact(b, code, &in, &out, 0); s != STATUS_OK) return s;
    ndk::ScopedAParcel reply(out);
    return read(reply.get());
}

}  // namespace

const AIBinder_Class* echo_class() {
    // A function-local static, defined on first use only. The create hook returns its argument as
    // user data and destroy does nothing, since new_echo passes nullptr.
    static const AIBinder_Class* c = AIBinder_Class_define(
        kEchoDescriptor, [](void* a) { return a; }, [](void*) {}, on_transact);
    return c;
}

ndk::SpAIBinder new_echo() { return ndk::SpAIBinder(AIBinder_new(echo_class(), nullptr)); }

binder_status_t call_echo(AIBinder* b, int32_t value, int32_t* result) {
    return call(
        b, kEcho, [&](AParcel* in) { return AParcel_writeInt32(in, value); },
        [&](const AParcel* out) { return AParcel_readInt32(out, result); });
}

binder_status_t call_echo_fd(AIBinder* b, int fd, ndk::ScopedFileDescriptor* result) {
    return call(
        b, kEchoFd, [&](AParcel* in) { return AParcel_writeParcelFileDescriptor(in, fd); },
        [&](const AParcel* out) {
            return ndk::AParcel_readRequiredParcelFileDescriptor(out, result);
        });
}

binder_status_t call_back(AIBinder* b, AIBinder* callee, int32_t value, int32_t* result) {
    return call(
        b, kCallBack,
        [&](AParcel* in) {
            binder_status_t s = AParcel_writeStrongBinder(in, callee);
            return s == STATUS_OK ? AParcel_writeInt32(in, value) : s;
        },
        [&](const AParcel* out) { return AParcel_readInt32(out, result); });
}

binder_status_t call_pid(AIBinder* b, int32_t* pid) {
    return call(
        b, kPid, [](AParcel*) { return STATUS_OK; },
        [&](const AParcel* out) { return AParcel_readInt32(out, pid); });
}

}  // namespace qelvo::testing
