// A sensors callback that accepts every notice (and keeps it unread), for clients that must hand
// initialize a callback but do not watch dynamic sensors: the one qelvo-sensorctl hands over.
#pragma once

#include "tools/client/framework_callback.h"

namespace qelvo::testing {

using NullCallback = ::qelvo::client::FrameworkCallback;

}  // namespace qelvo::testing
