// Transactions of the service manager's context object (descriptor kServiceManagerDescriptor).
// Every reply starts with a status header; results follow only after an ok status.
#pragma once

#include <android/binder_ibinder.h>

namespace qelvo::sm {

inline constexpr const char* kServiceManagerDescriptor = "qelvo.os.IServiceManager";

enum : transaction_code_t {
    // string name, strong binder -> (header). EX_ILLEGAL_ARGUMENT for a refused registration.
    kAddService = FIRST_CALL_TRANSACTION,
    // string name -> header, nullable strong binder
    kCheckService,
    // -> header, string array of registered names (sorted)
    kListServices,
    // string instance -> header, bool declared
    kIsDeclared,
    // string interface -> header, string array of declared instance names (after the '/')
    kDeclaredInstances,
};

}  // namespace qelvo::sm
