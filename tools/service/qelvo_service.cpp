// qelvo-service: the registered services, like the platform's `service` tool.
//   qelvo-service list        one line per service: "<index>\t<name>"
//   qelvo-service check NAME  "Service NAME: found" or "Service NAME: not found" (exit 1)
#include <cstdio>
#include <cstring>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include "qelvo/service_manager_client.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: qelvo-service list\n"
                 "       qelvo-service check NAME\n"
                 "Talks to qelvo-servicemanager in $QELVO_BINDER_DIR.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        auto names = qelvo::list_services();
        if (!names) {
            std::fprintf(stderr, "qelvo-service: service manager not reachable\n");
            return 2;
        }
        std::printf("Found %zu services:\n", names->size());
        for (size_t i = 0; i < names->size(); ++i) {
            std::printf("%zu\t%s\n", i, (*names)[i].c_str());
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
        ndk::SpAIBinder b(AServiceManager_checkService(argv[2]));
        std::printf("Service %s: %s\n", argv[2], b.get() != nullptr ? "found" : "not found");
        return b.get() != nullptr ? 0 : 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
