// A small test interface served in-process or by binder_test_server.
//   kEcho:      int32 -> int32 + 1
//   kEchoFd:    fd -> a new fd to the same file (the server's duplicate)
//   kCallBack:  binder, int32 -> the binder's kEcho of the int32
//   kPid:       -> the serving process's pid
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

namespace qelvo::testing {

inline constexpr const char* kEchoDescriptor = "qelvo.test.IEcho";
inline constexpr const char* kEchoInstance = "qelvo.test.IEcho/default";
enum : transaction_code_t { kEcho = FIRST_CALL_TRANSACTION, kEchoFd, kCallBack, kPid };

const AIBinder_Class* echo_class();
ndk::SpAIBinder new_echo();

// Client calls; STATUS_OK or the transport status.
binder_status_t call_echo(AIBinder* b, int32_t value, int32_t* result);
binder_status_t call_echo_fd(AIBinder* b, int fd, ndk::ScopedFileDescriptor* result);
binder_status_t call_back(AIBinder* b, AIBinder* callee, int32_t value, int32_t* result);
binder_status_t call_pid(AIBinder* b, int32_t* pid);

}  // namespace qelvo::testing
