// C++ shapes for interfaces written on the binder C API: shared ownership of interface objects,
// local binders that keep their object alive through user data, and proxy bases.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

namespace ndk {

// Base of objects that are always owned by std::shared_ptr. make<T>() creates one; ref<T>()
// hands out another shared pointer to the same control block from inside the object, so a
// binder can hold its interface alive. An object must get its first reference through make()
// or ref(); ref() is thread-safe.
class SharedRefBase {
  public:
    SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;
    virtual ~SharedRefBase() = default;

    template <typename T>
    std::shared_ptr<T> ref() {
        std::lock_guard<std::mutex> lock(ref_mutex_);
        std::shared_ptr<SharedRefBase> self = this_.lock();
        if (self == nullptr) {
            // First reference (or the object is being destroyed, which is a caller's bug).
            self = std::shared_ptr<SharedRefBase>(this, [](SharedRefBase* p) { delete p; });
            this_ = self;
        }
        return std::static_pointer_cast<T>(self);
    }

    template <typename T>
    std::shared_ptr<const T> ref() const {
        return const_cast<SharedRefBase*>(this)->ref<T>();
    }

    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* t = new T(std::forward<Args>(args)...);
        return t->template ref<T>();
    }

  private:
    std::mutex ref_mutex_;
    std::weak_ptr<SharedRefBase> this_;
};

// Root of every interface.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() = default;
    ~ICInterface() override = default;

    // The binder of this object: the local binder for an implementation, the remote one for a
    // proxy.
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }

    // Defines a class whose user data holds a strong reference to the ICInterface passed as
    // AIBinder_new's args, with the dump hook attached. Null on failure.
    static inline AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                              AIBinder_Class_onTransact onTransact);

    // The interface behind a local binder of a class made by defineClass; null for a null
    // binder or a proxy. The caller has already checked the binder's class (onTransact of that
    // class, or AIBinder_associateClass).
    static inline std::shared_ptr<ICInterface> asInterface(AIBinder* binder);

  private:
    // User data of a local binder of an interface class.
    class ICInterfaceData {
      public:
        std::shared_ptr<ICInterface> interface;

        static inline std::shared_ptr<ICInterface> getInterface(AIBinder* binder);
        static inline void* onCreate(void* args);
        static inline void onDestroy(void* userData);
        static inline binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                             uint32_t numArgs);
    };
};

// Stub base: one live local binder per object, made on demand by asBinder().
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    SpAIBinder asBinder() final;
    bool isRemote() final { return false; }

  protected:
    // A new local binder whose creation argument is this object.
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex mutex_;
    ScopedAIBinder_Weak weak_binder_;
};

// Proxy base: holds the remote binder.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder& binder) : binder_(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() final { return binder_; }
    bool isRemote() final { return AIBinder_isRemote(binder_.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return AIBinder_dump(binder_.get(), fd, args, numArgs);
    }

  private:
    SpAIBinder binder_;
};

AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                         AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz == nullptr) return nullptr;
    AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
    return clazz;
}

std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
    return ICInterfaceData::getInterface(binder);
}

std::shared_ptr<ICInterface> ICInterface::ICInterfaceData::getInterface(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    void* userData = AIBinder_getUserData(binder);
    if (userData == nullptr) return nullptr;
    return static_cast<ICInterfaceData*>(userData)->interface;
}

void* ICInterface::ICInterfaceData::onCreate(void* args) {
    std::shared_ptr<ICInterface> interface = static_cast<ICInterface*>(args)->ref<ICInterface>();
    return new ICInterfaceData{std::move(interface)};
}

void ICInterface::ICInterfaceData::onDestroy(void* userData) {
    delete static_cast<ICInterfaceData*>(userData);
}

binder_status_t ICInterface::ICInterfaceData::onDump(AIBinder* binder, int fd,
                                                    const char** args, uint32_t numArgs) {
    std::shared_ptr<ICInterface> interface = getInterface(binder);
    if (interface == nullptr) return STATUS_DEAD_OBJECT;
    return interface->dump(fd, args, numArgs);
}

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
    std::lock_guard<std::mutex> lock(mutex_);
    SpAIBinder binder;
    if (weak_binder_.get() != nullptr) binder.set(AIBinder_Weak_promote(weak_binder_.get()));
    if (binder.get() == nullptr) {
        binder = createBinder();
        weak_binder_.set(binder.get() == nullptr ? nullptr : AIBinder_Weak_new(binder.get()));
    }
    return binder;
}

}  // namespace ndk
