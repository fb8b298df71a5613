// The faults the profile mode serves (docs/scenarios.md, "Faults"): the scratch readings the
// pump takes a stuck sensor's held reading into, sized at construction so the pump never
// allocates, and the describe answer's "faults" key. The schedule itself is the playing
// source's (MotionSlot::faults()); what a fault does to a sample is
// engine/profile/profile_faults.h's.
//
// Threads: owned by ProfileMode and used under its control_mutex only.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/profile/profile_sampler.h"
#include "engine/scenario/fault.h"

namespace qelvo {

class ServedFaults {
  public:
    explicit ServedFaults(size_t sensors) : held_(sensors) {}

    // Room for every sensor's reading at a held instant.
    std::span<profile::SensorReading> scratch() { return held_; }

    // Set once a timestamp_jump has moved a stamp: from then on every stamp is kept from going
    // back, also once the source without that jump plays.
    bool stamps_moved() const { return stamps_moved_; }
    void note_stamps_moved() { stamps_moved_ = true; }

    // Sets out["faults"] to the faults active at t, in document order:
    // [{"index": i, "sensor": handle, "kind": "stuck"}, ...] (empty when none is). Allocates.
    static void describe(std::span<const scenario::Fault> faults, double t, nlohmann::json& out);

  private:
    std::vector<profile::SensorReading> held_;
    bool stamps_moved_ = false;
};

}  // namespace qelvo
