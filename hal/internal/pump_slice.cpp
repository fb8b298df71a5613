#include "hal/internal/pump_slice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qelvo {

namespace {

// The kernel's struct sched_attr, first version (48 bytes).
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;  // for a fair policy: the custom slice, clamped to 0.1..100 ms
    uint64_t sched_deadline;
    uint64_t sched_period;
};
static_assert(sizeof(SchedAttr) == 48);

constexpr uint64_t kShortestSliceNs = 100'000;

}  // namespace

void shorten_pump_slice() {
#ifdef SYS_sched_setattr
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (nice == -1 && errno != 0) return;
    if (::sched_getscheduler(self) != SCHED_OTHER) return;  // a policy someone chose stays
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_nice = nice;
    attr.sched_runtime = kShortestSliceNs;
    (void)::syscall(SYS_sched_setattr, self, &attr, 0u);
#endif
}

}  // namespace qelvo
