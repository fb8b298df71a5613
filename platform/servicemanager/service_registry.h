// The service manager's object: named registrations, lookups and declared instances.
//
// Thread-safe: transactions arrive on any pool thread. A registration whose owner dies is
// dropped (death link), so a restarted service registers again under the same name.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

namespace qelvo::sm {

class ServiceRegistry {
  public:
    explicit ServiceRegistry(std::set<std::string> declared);
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // EX_NONE, or EX_ILLEGAL_ARGUMENT (bad name, null binder, VINTF-marked binder under an
    // undeclared instance). A name registered again replaces the old binder.
    binder_exception_t add(const std::string& name, const ndk::SpAIBinder& binder);
    ndk::SpAIBinder check(const std::string& name);
    std::vector<std::string> list();
    bool is_declared(const std::string& instance) const;
    std::vector<std::string> declared_instances(const std::string& interface) const;

    // The local binder serving this registry's transactions.
    ndk::SpAIBinder binder();

  private:
    struct Entry {
        ndk::SpAIBinder binder;
        uint64_t cookie;
    };
    struct DeathCookie {
        ServiceRegistry* registry;
        uint64_t cookie;
    };
    static void on_died(void* cookie);
    void drop(uint64_t cookie);

    const std::set<std::string> declared_;
    ndk::ScopedAIBinder_DeathRecipient recipient_;
    std::mutex mutex_;
    std::map<std::string, Entry> services_;  // guarded by mutex_
    uint64_t next_cookie_ = 1;               // guarded by mutex_
    ndk::SpAIBinder binder_;
};

}  // namespace qelvo::sm
