// Dispatch of one transaction to a local binder, shared by in-process calls and the server.
#pragma once

#include <android/binder_ibinder.h>

#include "binder_impl.h"

namespace qelvo::binder {

// Codes the runtime answers itself, outside the user range.
constexpr transaction_code_t pack_chars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}
inline constexpr transaction_code_t kPingTransaction = pack_chars('_', 'P', 'N', 'G');
inline constexpr transaction_code_t kDumpTransaction = pack_chars('_', 'D', 'M', 'P');
inline constexpr transaction_code_t kInterfaceTransaction = pack_chars('_', 'N', 'T', 'F');

bool is_user_code(transaction_code_t code);

// Runs `code` on a local binder: the runtime's own codes, or, for a user code, checks the
// interface header against the class and calls its transaction function. `in` is rewound.
binder_status_t transact_local(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                               AParcel* out);

// A transaction on any binder; *out gets the reply (rewound) on success.
binder_status_t transact_any(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel** out, bool oneway);

}  // namespace qelvo::binder
