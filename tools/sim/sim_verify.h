// qelvo-sim --verify RECORD: a record file (qelvo-sensorctl record) recomputed from its header
// alone, every value compared bit for bit with the one the service streamed.
//
// The header gives the seed, the scenario document (null for the hand-held model) or, for a
// pose or gesture, its recipe (rebuilt by the engine function that built it), the pump's
// start, the source's offset, the mode, the profile and, for a profile, the enabled sensors'
// periods ("active"). Each event's t: in the default mode its cycle's first event's
// (docs/scenarios.md "Time"), in the platform and profile modes its own timestamp. Events the
// model does not compute (meta, additional info, steps, significant motion, sensors the
// device lacks) are skipped and counted.
#pragma once

#include <ostream>
#include <string>

namespace qelvo::sim {

// Most differences listed after the summary line.
inline constexpr size_t kListedDifferences = 5;

// Verifies the record at `path`: one summary line on `out` ("verify: N events checked, M values
// compared, D differ, S skipped"), then up to kListedDifferences lines naming a difference
// (handle, timestamp, value index, got, want). Returns 0 when none differ, 1 when some do, 2
// when the record cannot be verified (the reason on `err`: unreadable, an old or incomplete
// header, a malformed event line, a source with neither document nor valid recipe, the
// hand-held model in the default mode, a replay trace not found beside the record, a profile
// record without the enabled sensors' periods).
int verify_record(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace qelvo::sim
