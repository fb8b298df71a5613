// What every program does with its command line: -h/--help on the program and each
// subcommand, --version, and a bad argument reported in one line naming it, exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace qelvo::cli {

inline constexpr int kUsageStatus = 2;

// Adds --version (prints "<program> <version>") to `app`.
inline void add_version(CLI::App& app, const std::string& program) {
    app.set_version_flag("--version", program + " " QELVO_VERSION);
}

// One line: "<program>: <reason>", with any newline of the reason folded into a space.
inline void print_error(const std::string& program, const std::string& reason) {
    std::string line = reason;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
}

// The exit status for a parse that stopped: help and version print to standard output and
// give 0; an error gives one line on standard error and kUsageStatus.
inline int finish(CLI::App& app, const std::string& program, const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(e);
    }
    print_error(program, std::string(e.what()) + " (see --help)");
    return kUsageStatus;
}

}  // namespace qelvo::cli
