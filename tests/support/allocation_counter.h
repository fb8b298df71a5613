// Counts the program's allocations while switched on, to show that a hot path makes none.
// Linking qelvo_allocation_counter replaces the global operator new and delete (every
// non-aligned form, so each pairs with its own kind under a sanitizer); the counts are
// plain globals, so switch counting on and off on the thread under test only.
#pragma once

#include <cstddef>

namespace qelvo::testing {

struct AllocationCounts {
    size_t allocations = 0;
    size_t frees = 0;
};

// Starts counting from zero.
void start_counting_allocations();
// Stops counting and returns what was counted since the start.
AllocationCounts stop_counting_allocations();

}  // namespace qelvo::testing
