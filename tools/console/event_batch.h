// One read's events as the page takes them: {"read_ns": NS, "events": [[handle, timestamp,
// v0, v1, ...], ...]}, values with 9 significant digits (non-finite ones as null).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/client/event_format.h"

namespace qelvo::console {

std::string event_batch_json(std::span<const client::Event> events, int64_t read_ns);

}  // namespace qelvo::console
