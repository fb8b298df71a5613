// Built only by the thread-safety checks: one use of the annotated mutex per QELVO_PROBE_CASE,
// each wrong in one way the analysis must refuse, except `locked`, which must build.
#include <condition_variable>
#include <mutex>

#include "qelvo/mutex.h"

namespace {

class Counter {
  public:
    void add() EXCLUDES(mutex_);
    void bump_locked() REQUIRES(mutex_) { ++count_; }
    int wait_for_positive() EXCLUDES(mutex_);
    bool try_add() EXCLUDES(mutex_);

    qelvo::Mutex mutex_;
    std::condition_variable changed_;
    int count_ GUARDED_BY(mutex_) = 0;
};

void Counter::add() {
    qelvo::MutexLock lock(mutex_);
    bump_locked();
    changed_.notify_all();
}

int Counter::wait_for_positive() {
    qelvo::MutexLock lock(mutex_);
    while (count_ <= 0) changed_.wait(lock.native());
    return count_;
}

bool Counter::try_add() {
    if (!mutex_.try_lock()) return false;
    qelvo::MutexLock lock(mutex_, std::adopt_lock);
    ++count_;
    return true;
}

}  // namespace

int probe(Counter& c) {
#if QELVO_PROBE_CASE_locked
    c.add();
    (void)c.try_add();
    return c.wait_for_positive();
#elif QELVO_PROBE_CASE_read_unlocked
    return c.count_;
#elif QELVO_PROBE_CASE_write_unlocked
    c.count_ = 1;
    return 0;
#elif QELVO_PROBE_CASE_call_requires_unlocked
    c.bump_locked();
    return 0;
#elif QELVO_PROBE_CASE_call_excludes_locked
    qelvo::MutexLock lock(c.mutex_);
    c.add();
    return 0;
#else
#error "no QELVO_PROBE_CASE"
#endif
}
