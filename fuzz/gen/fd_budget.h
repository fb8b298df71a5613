// libFuzzer runs every input in one process: a descriptor leaked by one input is leaked for
// good. FdBudget remembers how many descriptors the process holds and aborts, naming the
// input's effect, when an input leaves a different number behind.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

namespace qelvo::fuzz {

inline int count_open_fds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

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
