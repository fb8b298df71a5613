// The pump thread's place in the fair scheduler.
#pragma once

namespace qelvo {

// Best effort, on the calling (pump) thread: the shortest time slice the fair scheduler allows
// (a custom slice, Linux 6.12 and later; older kernels refuse or ignore it and nothing changes),
// with the thread's nice value kept. A cycle's work is far below that slice. The reader the
// pump wakes at the end of a cycle then runs once the pump sleeps, a few microseconds later,
// instead of preempting it on the way back from the wake, which cost the pump two more context
// switches per cycle. What is written and when is unchanged.
void shorten_pump_slice();

}  // namespace qelvo
