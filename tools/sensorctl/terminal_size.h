// The size the live table is drawn for: COLUMNS and LINES when set (so a script or a person can
// ask for a width), else the terminal's own (TIOCGWINSZ), else 80 x 24.
#pragma once

#include <cstddef>

namespace qelvo::sensorctl {

struct TerminalSize {
    size_t columns = 80;
    size_t lines = 24;
};

// Pure, per dimension: the variable's text when it is a whole number from 1 to 10000 (nullptr:
// unset), else the terminal's figure when above 0 (0: unknown), else the default.
TerminalSize choose_terminal_size(const char* columns_env, const char* lines_env,
                                  size_t terminal_columns, size_t terminal_lines);

// choose_terminal_size with this process's COLUMNS, LINES and the size of the terminal on `fd`.
TerminalSize terminal_size(int fd);

}  // namespace qelvo::sensorctl
