// A failure inside a control operation comes back as a status saying what failed.
#include "hal/internal/control_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace qelvo {
namespace {

// Each thrower's exception is caught by catch(...) and turned into a status with the code passed
// in. bad_alloc gives "out of memory", any other std::exception gives its own message, and a
// non-standard throw such as int 42 gives "an unknown exception".
TEST(ControlStatus, ACaughtExceptionIsReportedAsWhatItWas) {
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* message;
    } kCases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"another standard exception", [] { throw std::runtime_error("cannot lock"); },
         "cannot lock"},
        {"anything else", [] { throw 42; }, "an unknown exception"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ::ndk::ScopedAStatus status = ::ndk::ScopedAStatus::ok();
        try {
            c.fail();
        } catch (...) {
            // This has to be called inside the catch block, while the caught exception is still
            // current.
            status = status_of_caught(EX_SERVICE_SPECIFIC);
        }
        EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
        EXPECT_STREQ(status.getMessage(), c.message);
    }
    // An Error value carries both its message and its own exception code into the status.
    const auto refused = status_of(Error{"pose: out of range", EX_ILLEGAL_ARGUMENT});
    EXPECT_EQ(refused.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_STREQ(refused.getMessage(), "pose: out of range");
}

}  // namespace
}  // namespace qelvo
