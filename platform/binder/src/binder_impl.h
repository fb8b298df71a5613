// The objects behind AIBinder_Class*, AIBinder*, AIBinder_Weak* and AIBinder_DeathRecipient*.
//
// Strong references are an intrusive count; weak references share an anchor that the binder
// clears (under the anchor's mutex) before it is deleted, so promotion either wins a strong
// reference while the count is still positive or sees the binder gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <android/binder_ibinder.h>

#include "qelvo/mutex.h"

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate on_create;
    AIBinder_Class_onDestroy on_destroy;
    AIBinder_Class_onTransact on_transact;
    AIBinder_onDump on_dump = nullptr;
};

namespace qelvo::binder {

class Remote;

struct WeakAnchor {
    explicit WeakAnchor(AIBinder* binder) : self(binder) {}
    Mutex mutex;
    AIBinder* self GUARDED_BY(mutex);  // null once the binder is being destroyed
};

enum class Stability : uint32_t { kLocal = 0, kVendor = 1, kSystem = 2, kVintf = 3 };

// Death-recipient state outlives the handle so that links can see a deleted recipient.
struct RecipientState {
    Mutex mutex;
    AIBinder_DeathRecipient_onBinderDied on_died;
    AIBinder_DeathRecipient_onBinderUnlinked on_unlinked GUARDED_BY(mutex) = nullptr;
    bool deleted GUARDED_BY(mutex) = false;
};

}  // namespace qelvo::binder

struct AIBinder {
    AIBinder();
    virtual ~AIBinder();
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;

    virtual bool is_remote() const = 0;
    // The interface descriptor of the object (the class's for a local binder, the one the
    // owner sent for a proxy).
    virtual std::string descriptor() const = 0;

    std::atomic<int32_t> strong{1};
    std::shared_ptr<qelvo::binder::WeakAnchor> anchor;
    // Set once by AIBinder_new or by associateClass on a proxy; read by any thread.
    std::atomic<const AIBinder_Class*> clazz{nullptr};
    std::atomic<qelvo::binder::Stability> stability{qelvo::binder::Stability::kLocal};
};

namespace qelvo::binder {

class LocalBinder final : public AIBinder {
  public:
    LocalBinder(const AIBinder_Class* c, void* user_data);
    ~LocalBinder() override;
    bool is_remote() const override { return false; }
    std::string descriptor() const override { return clazz.load()->descriptor; }

    void* const user_data;
    // Export id in this process's object table; 0 until first sent to another process.
    std::atomic<uint64_t> export_id{0};
};

class ProxyBinder final : public AIBinder {
  public:
    ProxyBinder(std::shared_ptr<Remote> remote, uint64_t object_id, std::string descriptor);
    ~ProxyBinder() override;
    bool is_remote() const override { return true; }
    std::string descriptor() const override { return descriptor_; }

    const std::shared_ptr<Remote> remote;
    const uint64_t object_id;
    // How many references to this object this process received; returned to the owner in one
    // release message when the proxy goes.
    std::atomic<uint64_t> received{0};

  private:
    const std::string descriptor_;
};

// A strong reference to `b` if it is still alive (used by weak references and proxy tables).
AIBinder* promote(const std::shared_ptr<WeakAnchor>& anchor);

}  // namespace qelvo::binder

struct AIBinder_Weak {
    std::shared_ptr<qelvo::binder::WeakAnchor> anchor;
    const AIBinder* address;  // ordering only; never dereferenced
};

struct AIBinder_DeathRecipient {
    std::shared_ptr<qelvo::binder::RecipientState> state;
};
