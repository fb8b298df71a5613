// What the soak reader checks in every record it takes from an event queue: handle, type, tag
// and payload agree and are physically plausible (a torn or overwritten slot fails one of
// them), and timestamps never go back per sensor within one queue.
//
// One RecordChecker per reader thread; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "android/hardware/sensors/Event.h"

namespace qelvo::testing {

using ::aidl::android::hardware::sensors::Event;

// The first inconsistency in `e`, or an empty string. Data events come from handles 1 to 8
// with their catalogue type and payload; flush markers (type 0) carry the tag meta and
// "flush complete".
std::string check_record(const Event& e);

class RecordChecker {
  public:
    // Checks one record; the violation, or an empty string.
    std::string check(const Event& e);
    // A new queue starts its own timestamp order.
    void next_queue() { last_.clear(); }

  private:
    // Per (handle, is flush marker): data events and markers are stamped on different
    // threads, so only each stream on its own is ordered.
    std::map<std::pair<int32_t, bool>, int64_t> last_;
};

}  // namespace qelvo::testing
