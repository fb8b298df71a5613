// The two halves of one transaction as interface code runs them: the stub's reply and the
// proxy's call. Shared by ISensors and ISensorsCallback.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <optional>
#include <utility>

#include "qelvo/gen/parcel_fields.h"

namespace qelvo::gen {

// Reads arguments in order into the caller's zeroed locals, stopping at the first failure.
template <typename... Args>
binder_status_t read_args(const AParcel* in, Args*... args) {
    binder_status_t status = STATUS_OK;
    [[maybe_unused]] auto one = [&](auto* arg) {
        if (status == STATUS_OK) status = read_field(in, arg);
    };
    (one(args), ...);
    return status;
}

// A writer of arguments in order; it refers to `args`, which must outlive it.
template <typename... Args>
auto write_args(const Args&... args) {
    return [&args...](AParcel* in) {
        binder_status_t status = STATUS_OK;
        [[maybe_unused]] auto one = [&](const auto& arg) {
            if (status == STATUS_OK) status = write_field(in, arg);
        };
        (one(args), ...);
        return status;
    };
}

// Stub side, after the operation ran: the status header, then `write_results` only when the
// status is OK. An operation's error travels in the header and the transaction itself succeeds;
// a failure to write the header or the results is the transaction's result.
template <typename WriteResults>
binder_status_t write_reply(AParcel* out, const ::ndk::ScopedAStatus& status,
                            WriteResults&& write_results) {
    // A default-made ScopedAStatus holds no AStatus and means ok.
    ::ndk::ScopedAStatus ok;
    const AStatus* header = status.get();
    if (header == nullptr) {
        ok = ::ndk::ScopedAStatus::ok();
        header = ok.get();
    }
    binder_status_t written = AParcel_writeStatusHeader(out, header);
    if (written != STATUS_OK) return written;
    if (!status.isOk()) return STATUS_OK;
    return std::forward<WriteResults>(write_results)(out);
}

inline binder_status_t no_results(AParcel*) { return STATUS_OK; }
inline binder_status_t read_no_results(const AParcel*) { return STATUS_OK; }

// Proxy side: prepare the request on `binder`, write the arguments, send synchronously (flags
// 0), read the status header and, after an OK status, the results. When the remote side does
// not know the code, `fallback` may answer instead (the interface's default implementation;
// nullopt when there is none). Transport failures come back as a status carrying their code.
template <typename WriteArgs, typename ReadResults, typename Fallback>
::ndk::ScopedAStatus call_remote(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                                 WriteArgs&& write_args, ReadResults&& read_results,
                                 Fallback&& fallback) {
    ::ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (status == STATUS_OK) status = std::forward<WriteArgs>(write_args)(in.get());
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);

    ::ndk::ScopedAParcel out;
    status = AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
    if (status == STATUS_UNKNOWN_TRANSACTION) {
        std::optional<::ndk::ScopedAStatus> answered = std::forward<Fallback>(fallback)();
        if (answered.has_value()) return std::move(*answered);
    }
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);

    ::ndk::ScopedAStatus result;
    status = AParcel_readStatusHeader(out.get(), result.getR());
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
    if (!result.isOk()) return result;
    status = std::forward<ReadResults>(read_results)(out.get());
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
    return result;
}

}  // namespace qelvo::gen
