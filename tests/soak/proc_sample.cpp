/*
 * Reads another process's resident memory and open descriptor count from /proc, and reduces a
 * sample series to its first, last and largest values plus the largest within the warm-up.
 */
#include "proc_sample.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace qelvo::testing {

ProcSample sample_process(pid_t pid) {
    ProcSample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 is a prefix test; stoll skips the blanks after "VmRSS:" and stops at
        // the unit.
        if (line.rfind("VmRSS:", 0) == 0) {
            s.rss_kib = std::stoll(line.substr(6));
            break;
        }
    }
    if (DIR* d = ::opendir((dir + "/fd").c_str())) {
        int n = 0;
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
        s.fds = n;
    }
    return s;
}

SeriesFigures figures(const std::vector<int64_t>& series, size_t warm) {
    SeriesFigures f;
    if (series.empty()) return f;
    f.first = series.front();
    f.last = series.back();
    f.max = *std::max_element(series.begin(), series.end());
    // Clamping keeps the warm-up between one sample and the whole series, so warm 0 over {5, 9}
    // still gives warm_max 5.
    const size_t w = std::clamp<size_t>(warm, 1, series.size());
    f.warm_max = *std::max_element(series.begin(), series.begin() + static_cast<long>(w));
    return f;
}

}  // namespace qelvo::testing
