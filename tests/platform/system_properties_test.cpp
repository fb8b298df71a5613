/*
 * Exercises __system_property_get when properties come from a file named by the QELVO_PROPERTIES
 * environment variable. The fixture points that variable at a per-process temporary file, each
 * test writes the file's contents, and Get reads values back. The tests cover line parsing,
 * duplicate names, the value length limit, a missing or unnamed source, and embedded NUL bytes.
 */
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace qelvo::testing {
namespace {

// Points QELVO_PROPERTIES at a private file for the test's lifetime.
class PropertiesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes from sharing one file.
        path_ = ::testing::TempDir() + "qelvo_props_" + std::to_string(::getpid()) + ".prop";
        ::setenv("QELVO_PROPERTIES", path_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QELVO_PROPERTIES");
        std::remove(path_.c_str());
    }
    // Binary mode writes carriage returns and NUL bytes to the file unchanged.
    void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
    // The value, or "<unset>" when the read gives length 0; checks length and terminator agree.
    static std::string Get(const char* name) {
        char value[PROP_VALUE_MAX];
        // Filling the buffer with 'x' first means a value stored without its terminator makes
        // strlen disagree with the returned length.
        std::memset(value, 'x', sizeof(value));
        const int length = __system_property_get(name, value);
        EXPECT_EQ(static_cast<size_t>(length), std::strlen(value));
        return length == 0 ? "<unset>" : std::string(value);
    }

    std::string path_;
};

TEST_F(PropertiesFile, ParsesBuildPropLines) {
    // With its terminator, a 91-character value fills PROP_VALUE_MAX's 92 bytes exactly; 92
    // characters do not fit, so such a value reads as unset.
    const std::string long91(91, 'a');
    const std::string long92(92, 'b');
    Write(
        "# comment=ignored\n"
        "plain=1\n"
        "  spaced . name  =  two words  \r\n"
        "dup=first\n"
        "dup=second\n"
        "keep=good\n"
        "keep=" +
        long92 +
        "\n"
        "max=" +
        long91 +
        "\n"
        "over=" +
        long92 +
        "\n"
        "empty=\n"
        "noequals\n"
        "eq=a=b\n"
        "last=no newline");
    const struct {
        const char* name;
        std::string want;
    } kCases[] = {
        {"plain", "1"},
        {"spaced . name", "two words"},
        {"dup", "second"},
        {"keep", "good"},  // an impossible later value keeps the old one
        {"max", long91},
        {"over", "<unset>"},
        {"empty", "<unset>"},
        {"noequals", "<unset>"},
        {"eq", "a=b"},
        {"last", "no newline"},
        {"# comment", "<unset>"},
        {"missing", "<unset>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Get(c.name), c.want);
    }
}

// A named file that does not exist, an empty variable and an unset variable each make a property
// that was just readable read as unset.
TEST_F(PropertiesFile, NoSourceMeansEveryPropertyUnset) {
    Write("a=1\n");
    EXPECT_EQ(Get("a"), "1");
    ::setenv("QELVO_PROPERTIES", (path_ + ".missing").c_str(), 1);
    EXPECT_EQ(Get("a"), "<unset>");
    ::setenv("QELVO_PROPERTIES", "", 1);
    EXPECT_EQ(Get("a"), "<unset>");
    ::unsetenv("QELVO_PROPERTIES");
    EXPECT_EQ(Get("a"), "<unset>");
}

TEST_F(PropertiesFile, NulBytesDoNotSplitOrLeakValues) {
    // A NUL inside a line makes that line's value impossible; it must not start a new line.
    static constexpr char kContent[] = "a=x\0b=injected\nb=real\n";
    // Subtracting one drops only the literal's final terminator. Building the string from the
    // pointer alone would stop at the embedded NUL and never write the rest of the line.
    Write(std::string(kContent, sizeof(kContent) - 1));
    EXPECT_EQ(Get("a"), "<unset>");
    EXPECT_EQ(Get("b"), "real");
}

}  // namespace
}  // namespace qelvo::testing
