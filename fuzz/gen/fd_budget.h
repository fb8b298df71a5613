// libFuzzer runs every input in one process: a descriptor leaked by one input is leaked for
// good. FdBudget remembers how many descriptors the process holds and aborts, naming the
// input's effect, when an input leaves a different number behind.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "tests/support/open_fds.h"

namespace qelvo::fuzz {

inline int count_open_fds() { return static_cast<int>(qelvo::testing::open_fds().size()); }

class FdBudget {
  public:
    FdBudget() : before_(count_open_fds()) {}
    ~FdBudget() {
        int after = count_open_fds();
        if (after != before_) {
            std::fprintf(stderr, "descriptor leak: %d open before the input, %d after\n", before_,
                         after);
            std::abort();
        }
    }
    FdBudget(const FdBudget&) = delete;
    FdBudget& operator=(const FdBudget&) = delete;

  private:
    int before_;
};

}  // namespace qelvo::fuzz
