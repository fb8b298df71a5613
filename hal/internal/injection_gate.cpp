/*
 * Supplies the non-template inject, which writes the single event straight through the outlet's
 * batch write while holding control_mutex.
 */
#include "hal/internal/injection_gate.h"

namespace qelvo {

using ::ndk::ScopedAStatus;

ScopedAStatus InjectionGate::inject(const Event& event, bool listed, EventOutlet& outlet) {
    return inject(event, listed, outlet, [&outlet](const Event* events, size_t count) {
        outlet.control_mutex.assert_held();
        return outlet.write_batch_locked(events, count);
    });
}

}  // namespace qelvo
