// VINTF manifest parsing with TinyXML-2.
#include "vintf_manifest.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "qelvo/regular_file.h"

namespace qelvo::sm {

namespace {

constexpr size_t kMaxManifestBytes = size_t{1} << 20;

// A null element or one without text yields "", and leading and trailing whitespace is trimmed, so
// "\n  default\n" becomes "default".
std::string text_of(const tinyxml2::XMLElement* e) {
    const char* t = e != nullptr ? e->GetText() : nullptr;
    std::string s = t != nullptr ? t : "";
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

void read_hal(const tinyxml2::XMLElement* hal, std::set<std::string>* declared) {
    const char* format = hal->Attribute("format");
    // A missing format attribute, or anything other than exactly "aidl", skips the whole hal.
    if (format == nullptr || std::string(format) != "aidl") return;
    std::string package = text_of(hal->FirstChildElement("name"));
    if (package.empty()) return;
    for (auto* fq = hal->FirstChildElement("fqname"); fq != nullptr;
         fq = fq->NextSiblingElement("fqname")) {
        std::string v = text_of(fq);
        // An fqname without '/' is skipped; name "android.hardware.power" with fqname
        // "IPower/default" declares "android.hardware.power.IPower/default".
        if (v.find('/') != std::string::npos) declared->insert(package + "." + v);
    }
    for (auto* itf = hal->FirstChildElement("interface"); itf != nullptr;
         itf = itf->NextSiblingElement("interface")) {
        std::string name = text_of(itf->FirstChildElement("name"));
        if (name.empty()) continue;
        for (auto* inst = itf->FirstChildElement("instance"); inst != nullptr;
             inst = inst->NextSiblingElement("instance")) {
            std::string instance = text_of(inst);
            // An interface without a name is skipped, and so is an empty instance.
            if (!instance.empty()) declared->insert(package + "." + name + "/" + instance);
        }
    }
}

// Every error is prefixed with the file's path; on failure, *declared keeps whatever earlier files
// already added.
bool load_file(const std::string& file, std::set<std::string>* declared, std::string* error) {
    // A fifo or a device named by --vintf is refused instead of stalling the start.
    const qelvo::RegularFile read = qelvo::read_regular_file(file.c_str(), kMaxManifestBytes);
    if (!read.error.empty()) {
        *error = file + ": " + read.error;
        return false;
    }
    const std::string& text = read.text;
    tinyxml2::XMLDocument doc;
    // The explicit length bounds parsing to the bytes read, which were capped at 1 MiB.
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        *error = file + ": " + (doc.ErrorStr() != nullptr ? doc.ErrorStr() : "unreadable");
        return false;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr || std::string(root->Name()) != "manifest") {
        *error = file + ": not a VINTF manifest (root element is not <manifest>)";
        return false;
    }
    for (auto* hal = root->FirstChildElement("hal"); hal != nullptr;
         hal = hal->NextSiblingElement("hal")) {
        read_hal(hal, declared);
    }
    return true;
}

}  // namespace

// For a folder, regular .xml entries are sorted so that files load, and the first failure is
// reported, in the same order on every run; loading stops at that failure.
bool load_vintf(const std::string& path, std::set<std::string>* declared, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
            if (entry.is_regular_file() && entry.path().extension() == ".xml") {
                files.push_back(entry.path().string());
            }
        }
        // A directory_iterator that cannot open the folder sets ec and yields no entries, and that
        // is reported here.
        if (ec) {
            *error = path + ": " + ec.message();
            return false;
        }
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            if (!load_file(f, declared, error)) return false;
        }
        return true;
    }
    // Anything is_directory does not confirm as a folder, including a path it cannot examine, is
    // loaded as one manifest file, which reports its own error.
    return load_file(path, declared, error);
}

}  // namespace qelvo::sm
