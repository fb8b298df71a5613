/*
 * Polls the service manager for a named instance until it registers or a deadline passes, and
 * returns null on timeout.
 */
#include "tools/client/service_lookup.h"

#include <android/binder_manager.h>

#include <thread>

namespace qelvo::client {

::ndk::SpAIBinder wait_for_registration(const char* instance, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    ::ndk::SpAIBinder binder(AServiceManager_checkService(instance));
    // With a zero `wait` the deadline has already passed, so only the first check runs and nothing
    // sleeps.
    while (binder.get() == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls the registration
        binder.set(AServiceManager_checkService(instance));
    }
    return binder;
}

}  // namespace qelvo::client
