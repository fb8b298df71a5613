// qelvo-sim: a device's motion from the model, without the service. See --help.
#include <iostream>
#include <string>
#include <vector>

#include "engine/device_params.h"
#include "tools/sim/sim_cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qelvo::sim::run(args, std::cout, std::cerr, qelvo::derive_seed);
}
