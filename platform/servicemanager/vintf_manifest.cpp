// VINTF manifest parsing with TinyXML-2.
#include "vintf_manifest.h"

#include <tinyxml2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qelvo::sm {

namespace {

constexpr size_t kMaxManifestBytes = size_t{1} << 20;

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
    if (format == nullptr || std::string(format) != "aidl") return;
    std::string package = text_of(hal->FirstChildElement("name"));
    if (package.empty()) return;
    for (auto* fq = hal->FirstChildElement("fqname"); fq != nullptr;
         fq = fq->NextSiblingElement("fqname")) {
        std::string v = text_of(fq);
        if (v.find('/') != std::string::npos) declared->insert(package + "." + v);
    }
    for (auto* itf = hal->FirstChildElement("interface"); itf != nullptr;
         itf = itf->NextSiblingElement("interface")) {
        std::string name = text_of(itf->FirstChildElement("name"));
        if (name.empty()) continue;
        for (auto* inst = itf->FirstChildElement("instance"); inst != nullptr;
             inst = inst->NextSiblingElement("instance")) {
            std::string instance = text_of(inst);
            if (!instance.empty()) declared->insert(package + "." + name + "/" + instance);
        }
    }
}

// The whole of the regular file at `path`, of at most kMaxManifestBytes; false with the reason in
// *why. Opened without blocking and checked before it is read, so a fifo or a device named by
// --vintf is refused instead of stalling the start.
bool read_manifest(const std::string& path, std::string* text, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        ok = false;
    } else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxManifestBytes) {
        *why = "larger than 1 MiB";
        ok = false;
    }
    if (ok) {
        // One byte past the bound shows a file that grew while it was read.
        text->resize(kMaxManifestBytes + 1);
        size_t got = 0;
        while (got < text->size()) {
            const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) *why = std::strerror(errno);
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (ok && got > kMaxManifestBytes) {
            *why = "larger than 1 MiB";
            ok = false;
        }
        text->resize(got);
    }
    ::close(fd);
    return ok;
}

bool load_file(const std::string& file, std::set<std::string>* declared, std::string* error) {
    std::string text, why;
    if (!read_manifest(file, &text, &why)) {
        *error = file + ": " + why;
        return false;
    }
    tinyxml2::XMLDocument doc;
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

bool load_vintf(const std::string& path, std::set<std::string>* declared, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
            if (entry.is_regular_file() && entry.path().extension() == ".xml") {
                files.push_back(entry.path().string());
            }
        }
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
    return load_file(path, declared, error);
}

}  // namespace qelvo::sm
