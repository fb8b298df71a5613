// Table-driven checks of a generated stub's transaction function: each row is one transaction,
// what the implementation answers, and what must come of it.
#pragma once

#include <gtest/gtest.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/fd_util.h"
#include "tests/support/open_fds.h"
#include "tests/support/wire.h"

namespace qelvo::testing {

struct DispatchCase {
    const char* name;
    transaction_code_t code;
    Wire request;
    binder_exception_t fail_with;  // what the implementation returns
    binder_status_t status;        // what the transaction function must return
    std::vector<std::string> calls;
    Wire reply;
};

// Runs each case under SCOPED_TRACE against a fresh `Recorder` (a recording implementation with
// a `fail_with` member and `calls()`), its request carrying two memfds made by memfd_with from
// `fds`: the status, the calls made and the reply bytes must match, and no decoded descriptor
// may outlive the transaction. `more(case, request)` adds a table's own checks.
template <typename Recorder, typename OnTransact, typename More>
void run_dispatch_table(const std::vector<DispatchCase>& cases, const char* const (&fds)[2],
                        OnTransact on_transact, More more) {
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = ::ndk::SharedRefBase::make<Recorder>();
        recorder->fail_with = c.fail_with;
        ::ndk::SpAIBinder binder = recorder->asBinder();
        std::vector<::ndk::ScopedFileDescriptor> request_fds;
        request_fds.push_back(memfd_with(fds[0]));
        request_fds.push_back(memfd_with(fds[1]));
        ::ndk::ScopedAParcel in = c.request.parcel(std::move(request_fds));
        ::ndk::ScopedAParcel out(AParcel_create());
        const std::set<std::string> fds_before = open_fds();
        EXPECT_EQ(on_transact(binder.get(), c.code, in.get(), out.get()), c.status);
        EXPECT_EQ(open_fds(), fds_before) << "decoded descriptors outlived the transaction";
        EXPECT_EQ(recorder->calls(), c.calls);
        EXPECT_EQ(binder_testing::parcel_bytes(out.get()), c.reply.bytes);
        more(c, in.get());
    }
}

}  // namespace qelvo::testing
