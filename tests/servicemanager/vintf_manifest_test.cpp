// Declared instances from VINTF manifests: both entry forms, folders of fragments, and the
// inputs that must be refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "vintf_manifest.h"
#include "tests/support/temp_dir.h"

namespace qelvo::testing {

using namespace ::qelvo::sm;
namespace {

class VintfManifestTest : public ::testing::Test {
  protected:
    // Stops the test early if the temporary directory could not be made, so no case writes
    // relative to an empty path.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

    // Creates parent folders first, so a name such as "d/1-sensors.xml" lands inside a fragment
    // folder; an existing file of that name is overwritten.
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name) << text;
    }
    // The full path under the temporary directory, handed to load_vintf by each case.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Declared before dir_ on purpose: members are built in declaration order, and dir_ is
    // initialised from tmp_.path().
    TempDir tmp_{"qelvo-vintf-test"};
    std::filesystem::path dir_ = tmp_.path();
};

// Wraps HAL entries in a device manifest root, the form the refusal cases set against a bare or
// wrongly named root.
std::string manifest(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<manifest version=\"1.0\" type=\"device\">\n" + body +
           "</manifest>\n";
}

TEST_F(VintfManifestTest, ReadsBothEntryFormsFilesAndFolders) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string load;
        std::set<std::string> declared;
    };
    // The expected instance is the hal name and each fqname joined by a dot, e.g.
    // android.hardware.sensors and ISensors/default give
    // android.hardware.sensors.ISensors/default.
    const std::string fqname = manifest(
        "<hal format=\"aidl\"><name>android.hardware.sensors</name>"
        "<fqname>ISensors/default</fqname><fqname>ISensors/second</fqname></hal>\n");
    // Names instances through interface and instance elements padded with blanks; the expected set
    // shows " spare " read as ILight/spare.
    const std::string interface = manifest(
        "<hal format=\"aidl\">\n  <name> vendor.qelvo.light </name>\n"
        "  <interface>\n    <name>ILight</name>\n    <instance>default</instance>\n"
        "    <instance> spare </instance>\n  </interface>\n</hal>\n");
    // The third case expects nothing from a hidl entry, an entry without a format, one without a
    // name, an fqname without a slash and instance, and an interface without a name; none of them
    // makes the load fail.
    const std::vector<Case> cases = {
        {"fqname form",
         {{"m.xml", fqname}},
         "m.xml",
         {"android.hardware.sensors.ISensors/default", "android.hardware.sensors.ISensors/second"}},
        {"interface form, text trimmed",
         {{"m.xml", interface}},
         "m.xml",
         {"vendor.qelvo.light.ILight/default", "vendor.qelvo.light.ILight/spare"}},
        {"entries that declare nothing",
         {{"m.xml", manifest("<hal format=\"hidl\"><name>a.b</name><fqname>@1.0::IFoo/default"
                             "</fqname></hal>\n"
                             "<hal><name>a.b</name><fqname>IFoo/default</fqname></hal>\n"
                             "<hal format=\"aidl\"><fqname>IFoo/nameless</fqname></hal>\n"
                             "<hal format=\"aidl\"><name>a.b</name><fqname>IFoo</fqname></hal>\n"
                             "<hal format=\"aidl\"><name>a.b</name><interface>"
                             "<instance>default</instance></interface></hal>\n")}},
         "m.xml",
         {}},
        {"a folder of fragments, other files ignored",
         {{"d/1-sensors.xml", fqname}, {"d/2-light.xml", interface}, {"d/notes.txt", "not xml"}},
         "d",
         {"android.hardware.sensors.ISensors/default", "android.hardware.sensors.ISensors/second",
          "vendor.qelvo.light.ILight/default", "vendor.qelvo.light.ILight/spare"}},
        {"an empty folder", {{"e/.keep", ""}}, "e", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's files; the write calls below recreate every folder a case
        // needs.
        std::filesystem::remove_all(dir_);
        for (const auto& [name, text] : c.files) write(name, text);
        std::set<std::string> declared;
        std::string error;
        // Success is required too, with the error text printed when it fails.
        EXPECT_TRUE(load_vintf(path(c.load), &declared, &error)) << error;
        EXPECT_EQ(declared, c.declared);
    }
}

// The shipped fragment also carries what a device manifest needs (a version); the host reader
// must still find the sensors instance in it, and nothing else.
TEST(ShippedVintfFragment, DeclaresTheSensorsInstance) {
    std::set<std::string> declared;
    std::string error;
    ASSERT_TRUE(load_vintf(QELVO_VINTF_DIR, &declared, &error)) << error;
    EXPECT_EQ(declared, std::set<std::string>{"android.hardware.sensors.ISensors/default"});
}

TEST_F(VintfManifestTest, RefusesWhatCannotBeReadAndNamesTheFile) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string load;
        std::string named_in_error;
    };
    const std::string good =
        manifest("<hal format=\"aidl\"><name>a.b</name><fqname>IFoo/default</fqname></hal>\n");
    // The last case expects a good fragment beside a bad one to still fail the whole folder.
    const std::vector<Case> cases = {
        {"missing file", {}, "absent.xml", "absent.xml"},
        {"malformed XML",
         {{"bad.xml", "<manifest><hal format=\"aidl\"></manifest>"}},
         "bad.xml",
         "bad.xml"},
        {"not XML at all", {{"bad.xml", "ISensors/default\n"}}, "bad.xml", "bad.xml"},
        {"root is not a manifest", {{"bad.xml", "<compatibility-matrix/>"}}, "bad.xml", "bad.xml"},
        {"one bad fragment in a folder",
         {{"d/a.xml", good}, {"d/b.xml", "<manifest>"}},
         "d",
         "b.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        // Recreated here because the missing-file case writes nothing, so only the named file is
        // absent, not its folder.
        std::filesystem::create_directories(dir_);
        for (const auto& [name, text] : c.files) write(name, text);
        std::set<std::string> declared;
        std::string error;
        EXPECT_FALSE(load_vintf(path(c.load), &declared, &error));
        // For the folder case the error must name the bad fragment b.xml, not merely the folder d.
        EXPECT_NE(error.find(c.named_in_error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace qelvo::testing
