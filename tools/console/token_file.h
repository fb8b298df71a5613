// The console's per-run token in a file, for scripts that talk to the console without a
// browser (qelvo-console --token-file PATH). The file is created new (O_EXCL: an existing path,
// a symlink included, is refused, never followed or truncated), owned by us with mode 0600
// whatever the umask, and holds the token and a newline. The destructor removes it, unless the
// path no longer names the file we made.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace qelvo::console {

class TokenFile {
  public:
    // Writes `token` into a new file at `path`; nullopt and `*error` (the path and the reason,
    // never the token) when it cannot be created safely or written.
    static std::optional<TokenFile> create(const std::string& path, const std::string& token,
                                           std::string* error);

    ~TokenFile();
    TokenFile(TokenFile&& other) noexcept;
    TokenFile& operator=(TokenFile&& other) noexcept;  // removes this one's file first
    TokenFile(const TokenFile&) = delete;
    TokenFile& operator=(const TokenFile&) = delete;

  private:
    TokenFile(std::string path, dev_t dev, ino_t ino)
        : path_(std::move(path)), dev_(dev), ino_(ino) {}
    void remove();

    std::string path_;  // empty once moved from
    dev_t dev_;
    ino_t ino_;
};

}  // namespace qelvo::console
