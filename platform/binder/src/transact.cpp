// Transactions: the interface header, local dispatch, and the hand-off to a remote owner.
#include <cstring>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "binder_impl.h"
#include "parcel_impl.h"
#include "remote.h"
#include "transact_local.h"

namespace qelvo::binder {

namespace {

// Reads the interface header into *token through an allocator that sizes the string. The length it
// gets counts the terminator, so the string is resized to length - 1; a null string (length -1) or
// a length of 0 is refused.
bool read_token(const AParcel* in, std::string* token) {
    auto alloc = [](void* data, int32_t length, char** buffer) -> bool {
        if (length <= 0) return false;
        auto* s = static_cast<std::string*>(data);
        s->resize(static_cast<size_t>(length - 1));
        *buffer = s->data();
        return true;
    };
    return AParcel_readString(in, token, alloc) == STATUS_OK;
}

}  // namespace

// The runtime's own codes carry '_' in the top byte, 0x5F000000 and up, above
// LAST_CALL_TRANSACTION, so they never fall in this range.
bool is_user_code(transaction_code_t code) {
    return code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION;
}

binder_status_t transact_local(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
    // Rewound so the header and arguments are read from the start, whatever position the caller
    // left.
    in->pos = 0;
    const AIBinder_Class* clazz = binder->clazz.load();
    switch (code) {
        case kPingTransaction:
            return STATUS_OK;
        case kInterfaceTransaction:
            return AParcel_writeString(out, clazz->descriptor.c_str(),
                                       static_cast<int32_t>(clazz->descriptor.size()));
        // The descriptor is owned by `owned` and closed on return, after on_dump; a negative one
        // is STATUS_BAD_VALUE, and a class without on_dump answers success.
        case kDumpTransaction: {
            int fd = -1;
            binder_status_t s = AParcel_readParcelFileDescriptor(in, &fd);
            if (s != STATUS_OK) return s;
            Fd owned(fd);
            if (owned.get() < 0) return STATUS_BAD_VALUE;
            if (clazz->on_dump == nullptr) return STATUS_OK;
            return clazz->on_dump(binder, owned.get(), nullptr, 0);
        }
        default:
            break;
    }
    if (!is_user_code(code)) return STATUS_UNKNOWN_TRANSACTION;
    // Compared before the call, so a nested transaction on this thread may reuse it.
    thread_local std::string token;  // keeps its room: no allocation per call
    // A missing header, or one naming another interface, is STATUS_BAD_TYPE; user code reaches
    // on_transact only after this check.
    if (!read_token(in, &token) || token != clazz->descriptor) return STATUS_BAD_TYPE;
    return clazz->on_transact(binder, code, in, out);
}

}  // namespace qelvo::binder

using namespace qelvo::binder;

extern "C" {

// Writes the class descriptor as the header that transact_local checks; on failure the new parcel
// is deleted and *in is left unchanged.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = binder->clazz.load();
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    AParcel* p = AParcel_create();
    binder_status_t s = AParcel_writeString(p, clazz->descriptor.c_str(),
                                            static_cast<int32_t>(clazz->descriptor.size()));
    if (s != STATUS_OK) {
        AParcel_delete(p);
        return s;
    }
    *in = p;
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    // The request is taken over and *in cleared before any check, so the caller never frees it,
    // even on an error return.
    ndk::ScopedAParcel request(*in);  // consumed whatever happens
    *in = nullptr;
    if (binder == nullptr || out == nullptr || request.get() == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    // Only user codes with no flag other than FLAG_ONEWAY pass; ping and dump go through
    // AIBinder_ping and AIBinder_dump.
    if (!is_user_code(code) || (flags & ~static_cast<binder_flags_t>(FLAG_ONEWAY)) != 0) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    return transact_any(binder, code, request.get(), out, (flags & FLAG_ONEWAY) != 0);
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    ndk::ScopedAParcel in(AParcel_create());
    AParcel* out = nullptr;
    // Only the status matters; any reply is deleted unread.
    binder_status_t s = transact_any(binder, kPingTransaction, in.get(), &out, false);
    AParcel_delete(out);
    return s;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    // A local binder's on_dump gets the arguments directly; a remote one is sent only the
    // descriptor, so args are not passed on.
    if (!binder->is_remote()) {
        const AIBinder_Class* clazz = binder->clazz.load();
        if (clazz->on_dump == nullptr) return STATUS_OK;
        return clazz->on_dump(binder, fd, args, numArgs);
    }
    ndk::ScopedAParcel in(AParcel_create());
    binder_status_t s = AParcel_writeParcelFileDescriptor(in.get(), fd);
    if (s != STATUS_OK) return s;
    AParcel* out = nullptr;
    s = transact_any(binder, kDumpTransaction, in.get(), &out, false);
    AParcel_delete(out);
    return s;
}

}  // extern "C"

namespace qelvo::binder {

// On failure the reply is freed by its scope and *out is left untouched; on success the reply is
// rewound and handed over.
binder_status_t transact_any(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel** out, bool oneway) {
    ndk::ScopedAParcel reply(AParcel_create());
    binder_status_t s;
    if (!binder->is_remote()) {
        // Keep the binder alive for the call, as a remote caller's reference would.
        ndk::SpAIBinder hold(binder);
        AIBinder_incStrong(binder);
        s = transact_local(static_cast<LocalBinder*>(binder), code, in, reply.get());
        // A one-way caller gets no reply data from a local binder.
        if (oneway) AParcel_reset(reply.get());
    } else {
        auto* proxy = static_cast<ProxyBinder*>(binder);
        s = proxy->remote->transact(proxy->object_id, code, *in, reply.get(), oneway);
    }
    if (s != STATUS_OK) return s;
    reply.get()->pos = 0;
    *out = reply.release();
    return STATUS_OK;
}

}  // namespace qelvo::binder
