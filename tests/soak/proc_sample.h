// Resident memory and open descriptors of another process, read from /proc, and the check that
// both stay flat once the process has warmed up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qelvo::testing {

struct ProcSample {
    int64_t rss_kib = -1;  // VmRSS; -1 when unreadable (the process is gone)
    int fds = -1;          // entries of /proc/PID/fd; -1 when unreadable
};

ProcSample sample_process(pid_t pid);

struct SeriesFigures {
    int64_t first = 0, last = 0, max = 0;
    int64_t warm_max = 0;  // the largest value up to the end of the warm-up
};

// Figures of a series whose first `warm` samples are the warm-up.
SeriesFigures figures(const std::vector<int64_t>& series, size_t warm);

// Flat: no sample after the warm-up exceeds the warm-up's largest by more than `slack`.
inline bool flat(const SeriesFigures& f, int64_t slack) { return f.max <= f.warm_max + slack; }

}  // namespace qelvo::testing
