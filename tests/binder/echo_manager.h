// The program-wide service manager of the binder tests, with a manifest declaring
// "qelvo.test.IEcho/declared" (fqname form) and "qelvo.test.IEcho/also" (interface form).
#pragma once

#include <gtest/gtest.h>

#include "tests/support/manager_environment.h"

namespace qelvo::testing {


// Registered with gtest once per program; valid for the program's life.
inline ManagerEnvironment* add_echo_manager() {
    auto* env = ManagerEnvironment::with_manifest(
        QELVO_SERVICEMANAGER,
        "<manifest version=\"1.0\" type=\"device\">\n"
        "  <hal format=\"aidl\"><name>qelvo.test</name><fqname>IEcho/declared</fqname></hal>\n"
        "  <hal format=\"aidl\"><name>qelvo.test</name>\n"
        "    <interface><name>IEcho</name><instance>also</instance></interface></hal>\n"
        "</manifest>\n");
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}

}  // namespace qelvo::testing
