// The service manager's object: named registrations, lookups and declared instances.
//
// Thread-safe: transactions arrive on any pool thread. A registration whose owner dies is
// dropped (death link), so a restarted service registers again under the same name. A name is
// owned by the process that registered it: while that registration is alive, only the same
// process may register the name again (replacing its binder); any other is refused.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "qelvo/mutex.h"

namespace qelvo::sm {

class ServiceRegistry {
  public:
    explicit ServiceRegistry(std::set<std::string> declared);
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // Outcome of add: an exception and, when refused for ownership, why.
    struct AddResult {
        binder_exception_t exception = EX_NONE;
        const char* message = nullptr;
    };
    // EX_NONE; EX_ILLEGAL_ARGUMENT (bad name, null binder, VINTF-marked binder under an
    // undeclared instance); EX_ILLEGAL_STATE when another live process holds the name. The
    // owner registering again replaces its old binder. `caller` is the registering process.
    AddResult add(const std::string& name, const ndk::SpAIBinder& binder, pid_t caller)
        EXCLUDES(mutex_);
    ndk::SpAIBinder check(const std::string& name) EXCLUDES(mutex_);
    std::vector<std::string> list() EXCLUDES(mutex_);
    bool is_declared(const std::string& instance) const;
    std::vector<std::string> declared_instances(const std::string& interface) const;

    // The local binder serving this registry's transactions.
    ndk::SpAIBinder binder();

  private:
    struct Entry {
        ndk::SpAIBinder binder;
        uint64_t cookie;
        pid_t owner;  // the process that registered it
    };
    struct DeathCookie {
        ServiceRegistry* registry;
        uint64_t cookie;
    };
    static void on_died(void* cookie);
    void drop(uint64_t cookie) EXCLUDES(mutex_);

    const std::set<std::string> declared_;
    ndk::ScopedAIBinder_DeathRecipient recipient_;
    Mutex mutex_;
    std::map<std::string, Entry> services_ GUARDED_BY(mutex_);
    uint64_t next_cookie_ GUARDED_BY(mutex_) = 1;
    ndk::SpAIBinder binder_;
};

}  // namespace qelvo::sm
