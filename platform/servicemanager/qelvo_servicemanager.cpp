// qelvo-servicemanager: the service manager at the well-known socket of QELVO_BINDER_DIR.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <android/binder_process.h>

#include "qelvo/binder_host.h"
#include "service_registry.h"
#include "vintf_manifest.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: qelvo-servicemanager [--vintf PATH]...\n"
                 "Serves the binder service manager at $QELVO_BINDER_DIR/%s.\n"
                 "  --vintf PATH  a VINTF manifest XML file, or a folder of *.xml fragments;\n"
                 "                the instances it declares answer isDeclared (repeatable)\n"
                 "  --help        this text\n",
                 qelvo::kServiceManagerSocket);
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> declared;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--vintf") == 0 && i + 1 < argc) {
            std::string error;
            if (!qelvo::sm::load_vintf(argv[++i], &declared, &error)) {
                std::fprintf(stderr, "qelvo-servicemanager: %s\n", error.c_str());
                return 2;
            }
            continue;
        }
        usage(stderr);
        return 2;
    }
    auto* registry = new qelvo::sm::ServiceRegistry(std::move(declared));  // lives until exit
    if (!qelvo::become_context_manager(registry->binder().get())) {
        std::fprintf(stderr, "qelvo-servicemanager: cannot serve at %s/%s\n",
                     qelvo::binder_dir().c_str(), qelvo::kServiceManagerSocket);
        return 1;
    }
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
