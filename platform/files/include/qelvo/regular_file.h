// The whole of a small regular file, read so that a start never waits on it: opened without
// blocking and checked with fstat before any byte is read, so a fifo, a folder or a device named
// where a file belongs is refused at once and never read.
#pragma once

#include <cstddef>
#include <string>

namespace qelvo {

struct RegularFile {
    std::string text;
    std::string error;     // empty when read; else the reason ("not a regular file", ...)
    bool missing = false;  // the file does not exist (error says so too)
};

// The file at `path` when it is a regular file of at most `max_bytes` (also while it is read:
// one that grows past the bound is refused). Reasons: the system's text for a failed open, stat
// or read, "not a regular file", "larger than N MiB" (or KiB).
RegularFile read_regular_file(const char* path, size_t max_bytes);

}  // namespace qelvo
