// How the control object turns a failure into the binder status it returns.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>

#include "engine/result.h"

namespace qelvo {

// `error`'s exception code with its message.
::ndk::ScopedAStatus status_of(const Error& error);

// Called only inside a catch block: the exception being handled, reported with `exception_code`
// as what it was: "out of memory" for std::bad_alloc, what() for another std::exception, and
// "an unknown exception" for anything else. Throws nothing.
::ndk::ScopedAStatus status_of_caught(int32_t exception_code);

}  // namespace qelvo
