// Registrations and the context object's transactions.
#include "service_registry.h"

#include <signal.h>

#include <cerrno>

#include <android/binder_parcel_utils.h>

#include "qelvo/binder_host.h"
#include "qelvo/service_manager_protocol.h"

namespace qelvo::sm {

namespace {

// Names longer than this many bytes are refused by valid_name, so a registration key never exceeds
// 256 bytes.
constexpr size_t kMaxNameLength = 256;

// Accepts 1 to 256 bytes, each printable ASCII from '!' to '~': a space, a control byte or any
// byte from 0x7f up (every byte of a multibyte UTF-8 character) refuses the whole name, so "my
// service" fails while "my.service/default" passes.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f) return false;
    }
    return true;
}

// AIBinder_new gets the registry as its args and on_create hands it back unchanged, which is how
// on_transact's AIBinder_getUserData finds the registry; on_destroy frees nothing because the
// binder does not own it.
void* on_create(void* args) { return args; }
void on_destroy(void*) {}

// Every successful reply starts with this OK status header; the payload, if any, is written after
// it.
binder_status_t reply_ok(AParcel* out) {
    return AParcel_writeStatusHeader(out, ndk::ScopedAStatus::ok().get());
}

// A failed read returns the parcel status as the transaction's own error with no reply written,
// while refusals by add travel inside a status header; unknown codes get
// STATUS_UNKNOWN_TRANSACTION.
binder_status_t on_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                            AParcel* out) {
    auto* registry = static_cast<ServiceRegistry*>(AIBinder_getUserData(binder));
    std::string name;
    switch (code) {
        case kAddService: {
            ndk::SpAIBinder service;
            binder_status_t s = ndk::AParcel_readString(in, &name);
            // A null binder is read without failing, so add can answer it with EX_ILLEGAL_ARGUMENT
            // instead of the transaction failing.
            if (s == STATUS_OK) s = ndk::AParcel_readNullableStrongBinder(in, &service);
            if (s != STATUS_OK) return s;
            const ServiceRegistry::AddResult r =
                registry->add(name, service, AIBinder_getCallingPid());
            const ndk::ScopedAStatus status =
                r.message == nullptr
                    ? ndk::ScopedAStatus::fromExceptionCode(r.exception)
                    : ndk::ScopedAStatus::fromExceptionCodeWithMessage(r.exception, r.message);
            return AParcel_writeStatusHeader(out, status.get());
        }
        case kCheckService: {
            if (binder_status_t s = ndk::AParcel_readString(in, &name); s != STATUS_OK) return s;
            // An unknown or dead name comes back null and is written as a null strong binder after
            // the OK header.
            ndk::SpAIBinder found = registry->check(name);
            binder_status_t s = reply_ok(out);
            return s == STATUS_OK ? AParcel_writeStrongBinder(out, found.get()) : s;
        }
        case kListServices: {
            binder_status_t s = reply_ok(out);
            return s == STATUS_OK ? ndk::AParcel_writeVector(out, registry->list()) : s;
        }
        case kIsDeclared: {
            if (binder_status_t s = ndk::AParcel_readString(in, &name); s != STATUS_OK) return s;
            binder_status_t s = reply_ok(out);
            return s == STATUS_OK ? AParcel_writeBool(out, registry->is_declared(name)) : s;
        }
        case kDeclaredInstances: {
            if (binder_status_t s = ndk::AParcel_readString(in, &name); s != STATUS_OK) return s;
            binder_status_t s = reply_ok(out);
            return s == STATUS_OK
                       ? ndk::AParcel_writeVector(out, registry->declared_instances(name))
                       : s;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

}  // namespace

ServiceRegistry::ServiceRegistry(std::set<std::string> declared)
    : declared_(std::move(declared)),
      recipient_(AIBinder_DeathRecipient_new(&ServiceRegistry::on_died)) {
    // Only this callback frees a DeathCookie whose link succeeded; on_died reads the cookie but
    // leaves it allocated.
    AIBinder_DeathRecipient_setOnUnlinked(recipient_.get(),
                                          [](void* c) { delete static_cast<DeathCookie*>(c); });
    // Defined once per process on first construction, so every registry shares the same class.
    static AIBinder_Class* clazz =
        AIBinder_Class_define(kServiceManagerDescriptor, on_create, on_destroy, on_transact);
    binder_.set(AIBinder_new(clazz, this));
}

ndk::SpAIBinder ServiceRegistry::binder() { return binder_; }

namespace {

// False only when no process has that pid any more (a zombie still counts).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

// Validation runs before the lock; the ownership check, cookie and map update happen under it, and
// the death link is made after it.
ServiceRegistry::AddResult ServiceRegistry::add(const std::string& name,
                                                const ndk::SpAIBinder& binder, pid_t caller) {
    if (!valid_name(name) || binder.get() == nullptr) return {EX_ILLEGAL_ARGUMENT};
    // As on a device: a binder meant for the stable interface only under a declared instance.
    if (qelvo::binder_is_vintf_stable(binder.get()) && !is_declared(name)) {
        return {EX_ILLEGAL_ARGUMENT};
    }
    // The cookie identifies this exact registration, so a late death notice for a binder that has
    // since been replaced cannot remove the new entry.
    uint64_t cookie;
    ndk::SpAIBinder replaced;  // released after the lock
    {
        MutexLock lock(mutex_);
        auto it = services_.find(name);
        // A live registration stays with its owner: another process taking the name would cut
        // every client off the real service. A dead one is free (its drop may still be on its
        // way from the death watch, so an owner whose process is gone counts as dead too: a
        // restarted server must not be refused because the watch has not caught up yet).
        if (it != services_.end() && it->second.owner != caller &&
            AIBinder_isAlive(it->second.binder.get()) && process_exists(it->second.owner)) {
            return {EX_ILLEGAL_STATE, "the name is registered by another live process"};
        }
        cookie = next_cookie_++;
        if (it != services_.end()) replaced = std::move(it->second.binder);
        // The same owner registering again, or anyone taking a dead or unowned name, overwrites
        // the entry with a new cookie.
        services_[name] = Entry{binder, cookie, caller};
    }
    // Only remote binders get a death link; a local binder stays registered until it is replaced.
    if (AIBinder_isRemote(binder.get())) {
        auto* c = new DeathCookie{this, cookie};
        if (AIBinder_linkToDeath(binder.get(), recipient_.get(), c) != STATUS_OK) {
            delete c;
            // drop matches by cookie, so if another add already replaced this entry, nothing is
            // removed.
            drop(cookie);  // the owner is already gone
        }
    }
    return {EX_NONE};
}

void ServiceRegistry::on_died(void* cookie) {
    auto* c = static_cast<DeathCookie*>(cookie);
    c->registry->drop(c->cookie);
}

// Cookies are unique, so at most one entry matches; none matching (already replaced or dropped)
// leaves the map unchanged.
void ServiceRegistry::drop(uint64_t cookie) {
    ndk::SpAIBinder gone;  // released after the lock
    MutexLock lock(mutex_);
    for (auto it = services_.begin(); it != services_.end(); ++it) {
        if (it->second.cookie == cookie) {
            gone = std::move(it->second.binder);
            services_.erase(it);
            return;
        }
    }
}

ndk::SpAIBinder ServiceRegistry::check(const std::string& name) {
    MutexLock lock(mutex_);
    auto it = services_.find(name);
    // Dead binders are hidden here but not erased; only drop erases.
    if (it == services_.end() || !AIBinder_isAlive(it->second.binder.get())) return nullptr;
    return it->second.binder;
}

// Names come out in the map's sorted order, skipping registrations whose binder is dead.
std::vector<std::string> ServiceRegistry::list() {
    MutexLock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : services_) {
        if (AIBinder_isAlive(entry.binder.get())) names.push_back(name);
    }
    return names;
}

bool ServiceRegistry::is_declared(const std::string& instance) const {
    return declared_.count(instance) != 0;
}

// With declared "pkg.IFoo/default" and "pkg.IFoo/x", interface "pkg.IFoo" yields {"default", "x"};
// "pkg.IFooBar/y" does not match because the prefix includes the '/'.
std::vector<std::string> ServiceRegistry::declared_instances(const std::string& interface) const {
    std::vector<std::string> out;
    std::string prefix = interface + "/";
    for (const std::string& d : declared_) {
        if (d.compare(0, prefix.size(), prefix) == 0) out.push_back(d.substr(prefix.size()));
    }
    return out;
}

}  // namespace qelvo::sm
