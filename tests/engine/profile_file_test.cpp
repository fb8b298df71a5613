// Loading a profile by shipped name or by path: names resolve in the folder given, files are
// read as scenario files are (regular, bounded, opened without blocking), and a refusal leads
// with the file's path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/profile/profile_file.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {
namespace {

using namespace ::qelvo::profile;

// A bare name (letters, digits, _ and - here) becomes folder/name.json with no doubled slash; an
// argument with a dot or a slash, '..' included, is used unchanged.
TEST(ProfilePath, ANameIsLookedUpInTheFolderAnythingElseIsAPath) {
    const struct {
        const char* arg;
        const char* folder;
        const char* want;
    } kCases[] = {
        {"phone", "/etc/p", "/etc/p/phone.json"}, {"fold_2-b", "/etc/p/", "/etc/p/fold_2-b.json"},
        {"phone.json", "/etc/p", "phone.json"},   {"./phone", "/etc/p", "./phone"},
        {"/tmp/x.json", "/etc/p", "/tmp/x.json"}, {"..", "/etc/p", ".."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(profile_path(c.arg, c.folder), c.want);
    }
}

// Write puts text in a file in the temporary folder and returns its path, the ofstream temporary
// being flushed and closed at the end of its statement; ErrorOf loads with that folder as the
// profile folder and yields the message or "accepted".
class ProfileFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    std::string ErrorOf(const std::string& arg) {
        const Result<DeviceProfile> r = load_profile(arg, dir_.path());
        return r ? "accepted" : r.error().message;
    }
    TempDir dir_{"qelvo-profile"};
};

TEST_F(ProfileFile, ReadsANamedProfileOrAPath) {
    // Stops the test if the temporary folder has no path.
    ASSERT_FALSE(dir_.path().empty());
    const std::string text =
        "{\"name\": \"mine\", \"sensors\": [{\"handle\": 4, "
        "\"type\": \"android.sensor.light\", \"name\": \"L\", \"vendor\": "
        "\"V\", \"max_range\": 100, \"resolution\": 1, \"power_ma\": 0.1, "
        "\"reporting_mode\": \"on-change\"}]}";
    const std::string path = Write("mine.json", text);
    // The bare name resolves into dir_ and names the same file as the full path, so both must load
    // it.
    for (const std::string& arg : {std::string("mine"), path}) {
        SCOPED_TRACE(arg);
        const Result<DeviceProfile> r = load_profile(arg, dir_.path());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->name, "mine");
        ASSERT_NE(r->find(4), nullptr);
    }
}

TEST_F(ProfileFile, RefusalsLeadWithThePath) {
    ASSERT_FALSE(dir_.path().empty());
    const std::string bad = Write("bad.json", "{\"name\": \"bad\",\n\"sensors\": 3}");
    const std::string folder = dir_.file("folder.json");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // A FIFO without a writer: opened without blocking, then refused as not a regular file.
    const std::string fifo = dir_.file("fifo.json");
    // mkfifo returns 0 on success; mode 0600.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir_.file("big.json");
    // Write creates the empty file and returns its path; resizing to 64 KiB plus one byte puts it
    // one byte over the limit.
    std::filesystem::resize_file(Write("big.json", ""), (64u << 10) + 1);
    // "absent" is a bare name, so its message carries the full path looked up; an empty argument
    // is refused with no path.
    const std::pair<std::string, std::string> kCases[] = {
        {"bad", bad + ": line 2, sensors: must be a non-empty array"},
        {"absent", dir_.file("absent.json") + ": No such file or directory"},
        {folder, folder + ": not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {big, big + ": larger than 64 KiB"},
        {"", "no profile named"},
    };
    for (const auto& [arg, want] : kCases) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(ErrorOf(arg), want);
    }
}

}  // namespace
}  // namespace qelvo::testing
