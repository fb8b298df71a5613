// RAII owners for the binder NDK's handles.
//
// Each Scoped* type owns one handle and releases it in its destructor; all are move-only except
// SpAIBinder, which copies by taking another strong reference.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

// One strong reference to a binder, or none.
class SpAIBinder {
  public:
    // An empty owner holds null, so destroying or resetting it makes no AIBinder_decStrong call.
    SpAIBinder() = default;
    // Adopts the strong reference the caller holds on `binder`.
    explicit SpAIBinder(AIBinder* binder) : binder_(binder) {}
    // Left implicit so a null literal converts to an empty SpAIBinder, for example in `return
    // nullptr;` from a function returning SpAIBinder.
    SpAIBinder(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    // Each copy takes its own strong reference, so every owner's destructor drops exactly one.
    SpAIBinder(const SpAIBinder& other) : binder_(other.binder_) {
        if (binder_ != nullptr) AIBinder_incStrong(binder_);
    }
    // Moving steals the reference and leaves `other` empty, so the count does not change.
    SpAIBinder(SpAIBinder&& other) noexcept : binder_(other.release()) {}
    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this != &other) {
            // The increment comes before set() drops the old reference. If both owners hold binder
            // B at count 2, the count goes to 3 and then back to 2, and never reaches 0 on the
            // way.
            if (other.binder_ != nullptr) AIBinder_incStrong(other.binder_);
            set(other.binder_);
        }
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }
    // Dropping the reference through set(nullptr) keeps destruction and reassignment on the one
    // release path.
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return binder_; }
    // Gives up ownership without decrementing, so the caller now owns the strong reference the
    // object held.
    AIBinder* release() { return std::exchange(binder_, nullptr); }
    // Drops the held reference and adopts `binder`'s.
    void set(AIBinder* binder) {
        // The new pointer is stored before the old reference is dropped, and a null old value is
        // never decremented.
        AIBinder* old = std::exchange(binder_, binder);
        if (old != nullptr) AIBinder_decStrong(old);
    }
    // An out-parameter for C calls that return a new reference. Writing through it overwrites
    // binder_ without releasing the reference already held, so use it only on an empty owner.
    AIBinder** getR() { return &binder_; }

    bool operator==(const SpAIBinder& rhs) const { return binder_ == rhs.binder_; }
    bool operator!=(const SpAIBinder& rhs) const { return binder_ != rhs.binder_; }
    // Orders by pointer address, which is enough for ordered containers but has no other meaning.
    bool operator<(const SpAIBinder& rhs) const { return binder_ < rhs.binder_; }

  private:
    AIBinder* binder_ = nullptr;
};

namespace impl {

// Owner of one handle T released by Destroy; Default is the empty value.
template <typename T, void (*Destroy)(T), T Default>
class ScopedAResource {
  public:
    // Adopts `t`. With no argument the owner is empty.
    explicit ScopedAResource(T t = Default) : t_(t) {}
    ~ScopedAResource() { set(Default); }
    ScopedAResource(ScopedAResource&& other) noexcept : t_(other.release()) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept {
        // The handle held now is destroyed before the moved-in handle is adopted.
        if (this != &other) set(other.release());
        return *this;
    }
    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;

    T get() const { return t_; }
    // Writing through this pointer replaces t_ without calling Destroy, so it suits only an empty
    // owner.
    T* getR() { return &t_; }
    // Hands the handle to the caller and leaves Default behind, so the destructor does nothing
    // later.
    T release() { return std::exchange(t_, Default); }
    void set(T t) {
        T old = std::exchange(t_, t);
        // Destroy is never called with Default, so empty owners cost nothing.
        if (old != Default) Destroy(old);
    }

    bool operator==(const ScopedAResource& rhs) const { return t_ == rhs.t_; }
    bool operator!=(const ScopedAResource& rhs) const { return t_ != rhs.t_; }

  protected:
    T t_;
};

}  // namespace impl

class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
  public:
    explicit ScopedAParcel(AParcel* p = nullptr) : ScopedAResource(p) {}
};

// An operation's result. A default-made ScopedAStatus is ok.
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
  public:
    explicit ScopedAStatus(AStatus* a = nullptr) : ScopedAResource(a) {}

    // A null status counts as success, as does a non-null status that AStatus_isOk accepts.
    bool isOk() const { return get() == nullptr || AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const {
        return get() == nullptr ? EX_NONE : AStatus_getExceptionCode(get());
    }
    int32_t getServiceSpecificError() const {
        return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get());
    }
    binder_status_t getStatus() const {
        return get() == nullptr ? STATUS_OK : AStatus_getStatus(get());
    }
    // An empty string for a null status, so callers never get a null pointer from here.
    const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }
    std::string getDescription() const {
        // A null status gets this fixed text without calling into the binder library.
        if (get() == nullptr) return "Status(0, EX_NONE): ''";
        const char* d = AStatus_getDescription(get());
        // The text is copied before AStatus_deleteDescription frees the library's buffer.
        std::string out(d);
        AStatus_deleteDescription(d);
        return out;
    }

    // Allocates an ok status object, unlike a default-made ScopedAStatus, which holds null. isOk()
    // is true for both.
    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }
};

class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
  public:
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a = nullptr)
        : ScopedAResource(a) {}
};

class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
  public:
    explicit ScopedAIBinder_Weak(AIBinder_Weak* a = nullptr) : ScopedAResource(a) {}
    // The result is an empty SpAIBinder when the binder is already gone.
    SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

// Owns one file descriptor; -1 means none. A failed close is reported to the system log
// ("Could not close FD %d: %s") and otherwise ignored: the descriptor is gone either way.
class ScopedFileDescriptor {
  public:
    ScopedFileDescriptor() = default;
    explicit ScopedFileDescriptor(int fd) : fd_(fd) {}
    ~ScopedFileDescriptor() { reset(); }

    ScopedFileDescriptor(ScopedFileDescriptor&& other) noexcept : fd_(other.release()) {}
    ScopedFileDescriptor& operator=(ScopedFileDescriptor&& other) noexcept {
        // Closes the descriptor held now, then adopts the one from `other`.
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;

    int get() const { return fd_; }
    // Ownership passes to the caller and the descriptor is not closed.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        // Negative values mean none and are never closed.
        if (old >= 0 && ::close(old) != 0) {
            // errno is saved before strerror and syslog can change it.
            int err = errno;
            syslog(LOG_ERR, "Could not close FD %d: %s", old, strerror(err));
        }
    }
    // A new owner of a duplicate (fcntl F_DUPFD_CLOEXEC); an empty owner when dup fails.
    ScopedFileDescriptor dup() const {
        // The duplicate is the lowest free descriptor at or above 0 and has close-on-exec set. A
        // failed fcntl returns -1, which gives an empty owner.
        return ScopedFileDescriptor(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1);
    }

    bool operator==(const ScopedFileDescriptor& rhs) const { return fd_ == rhs.fd_; }
    bool operator!=(const ScopedFileDescriptor& rhs) const { return fd_ != rhs.fd_; }

  private:
    int fd_ = -1;
};

}  // namespace ndk
