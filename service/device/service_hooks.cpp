// The device's service hooks (service_hooks.h). init starts the binary with no arguments, stops
// it with SIGTERM (default action: the process ends, and init restarts it), and the refused
// registration's status is already in the log line that follows.
#include "service/service_hooks.h"

namespace qelvo::service {

bool answer_info_options(int /*argc*/, char** /*argv*/) { return false; }

void prepare_process_end() {}

// libbinder waits for the service manager itself.
void wait_for_service_manager() {}

void explain_registration_failure() {}

}  // namespace qelvo::service
