#include "tools/client/sensor_service.h"

#include <android/binder_ibinder.h>

#include <atomic>

#include "tools/client/service_lookup.h"

namespace qelvo::client {

namespace {

// One service connection per process: the death notification only has to set this flag.
std::atomic<bool> g_service_died{false};

void on_service_died(void* /*cookie*/) { g_service_died.store(true); }

}  // namespace

Result<SensorService> SensorService::find(std::chrono::milliseconds wait) {
    ::ndk::SpAIBinder binder;
    Result<std::shared_ptr<ISensors>> hal = find_interface<ISensors>(
        kInstance, wait,
        "is qelvo-servicemanager running with the service, in the same QELVO_BINDER_DIR?",
        &binder);
    if (!hal) return hal.error();
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(on_service_died));
    if (AIBinder_linkToDeath(binder.get(), recipient.get(), nullptr) != STATUS_OK ||
        !AIBinder_isAlive(binder.get())) {
        return Error{"the service died"};
    }
    // A fresh connection (after the service restarted) starts alive; the flag only ever
    // speaks for the connection this process holds.
    g_service_died.store(false);
    return SensorService(std::move(binder), std::move(hal).value(), std::move(recipient));
}

bool SensorService::dead() const {
    return g_service_died.load() || !AIBinder_isAlive(binder_.get());
}

Status call_status(const ::ndk::ScopedAStatus& status, const char* what) {
    if (status.isOk()) return {};
    const int32_t code = status.getExceptionCode();
    if (code == EX_TRANSACTION_FAILED && status.getStatus() == STATUS_DEAD_OBJECT) {
        g_service_died.store(true);
        return Error{"the service died", code};
    }
    return Error{std::string(what) + " failed: " + status.getDescription(), code};
}

}  // namespace qelvo::client
