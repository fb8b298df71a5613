// A std::mutex the thread-safety analysis knows (libstdc++'s carries no attributes), and the
// scoped lock that goes with it. Same cost as std::mutex and std::unique_lock: every member is
// an inline forward.
//
//   qelvo::Mutex mutex;
//   int count GUARDED_BY(mutex);
//   { qelvo::MutexLock lock(mutex); ++count; cv.wait(lock.native(), ...); }
//
// A condition variable waits on lock.native(); the analysis treats the mutex as held across
// the wait, which is what the waiter sees when the wait returns.
#pragma once

#include <mutex>

#include "qelvo/thread_annotations.h"

namespace qelvo {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis the caller holds this mutex where it cannot see so itself.
    void assert_held() const ASSERT_CAPABILITY(this) {}

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope; or, made with std::adopt_lock, takes over one that the caller
// locked (after a successful try_lock, say).
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex)
        : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // For std::condition_variable's waits only; the lock is held again when a wait returns.
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace qelvo
