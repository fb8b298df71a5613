// Finding a service by its instance name, for the tools: a service that is still starting may
// register a moment after the tool asks.
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>

namespace qelvo::control {

// The binder registered as `instance`, asking the manager again every 50 ms until `wait` has
// passed; null if it never appeared. Blocks the calling thread.
::ndk::SpAIBinder wait_for_registration(const char* instance, std::chrono::milliseconds wait);

}  // namespace qelvo::control
