// qelvo-sim as a function, so tests run it in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qelvo::sim {

// Runs qelvo-sim with `args` (without the program name), writing records to `out` and
// diagnostics to `err`. `derive` supplies the seed when --seed is absent; it may throw.
// Returns the exit status: 0 done, 2 bad argument, 1 seed or output failure; with --verify,
// verify_record's (sim_verify.h).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<uint32_t()>& derive);

}  // namespace qelvo::sim
