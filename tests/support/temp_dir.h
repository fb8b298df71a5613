// A fresh folder for one test: made under the system's temporary folder, removed with all it
// holds when the object goes. Header-only and free of gtest, so fuzzers and programs in tests/
// can use it too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qelvo::testing {

class TempDir {
  public:
    // `prefix` names the folder ("<prefix>-XXXXXX"), for whoever finds one left by a crash;
    // `parent` is where it is made.
    explicit TempDir(const std::string& prefix = "qelvo-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made: a test asserts on that before using it.
    const std::string& path() const { return path_; }
    // `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace qelvo::testing
