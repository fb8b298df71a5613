// Finding a service by its instance name, for the tools: a service that is still starting may
// register a moment after the tool asks. The one lookup behind both the sensors interface
// (SensorService) and the control interface (ControlClient).
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/result.h"

namespace qelvo::client {

// The binder registered as `instance`, asking the manager again every 50 ms until `wait` has
// passed; null if it never appeared. Blocks the calling thread.
::ndk::SpAIBinder wait_for_registration(const char* instance, std::chrono::milliseconds wait);

// The registered `instance` as an `Interface` (an ndk interface with fromBinder and descriptor),
// looked up as wait_for_registration does; `*binder` receives the binder found. Never null;
// otherwise the Error is "<instance> is not registered (<hint>)" or "<instance> does not
// implement <descriptor>".
template <typename Interface>
Result<std::shared_ptr<Interface>> find_interface(const char* instance,
                                                  std::chrono::milliseconds wait,
                                                  const char* hint, ::ndk::SpAIBinder* binder) {
    *binder = wait_for_registration(instance, wait);
    if (binder->get() == nullptr) {
        return Error{std::string(instance) + " is not registered (" + hint + ")"};
    }
    std::shared_ptr<Interface> found = Interface::fromBinder(*binder);
    if (found == nullptr) {
        return Error{std::string(instance) + " does not implement " + Interface::descriptor};
    }
    return found;
}

}  // namespace qelvo::client
