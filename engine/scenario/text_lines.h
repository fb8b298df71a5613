// Small helpers shared by the document and trace parsers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvo::scenario {

// Traces larger than this are refused before they are read; they travel as descriptors.
inline constexpr size_t kMaxTraceBytes = 16u << 20;

// Scenario documents larger than this are refused, and so is one whose compact form (what
// describe echoes) is. A document travels inside one binder transaction, whose data part holds
// at most 128 KiB (platform/binder/src/parcel_impl.h, kMaxParcelBytes): 64 KiB leaves room for
// the trace names beside it and for the rest of describe's reply.
inline constexpr size_t kMaxScenarioBytes = 64u << 10;

// Most segments a timeline may have: about what fits in kMaxScenarioBytes.
inline constexpr size_t kMaxSegments = 2000;

// Deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxJsonDepth = 32;

// 1-based line of byte `offset` in `text`.
size_t line_of(std::string_view text, size_t offset);

// Whether brackets outside strings nest deeper than kMaxJsonDepth; sets `offset` to where.
bool too_deep(std::string_view text, size_t& offset);

// "line N, FIELD: WHAT" (FIELD omitted when empty).
std::string place(size_t line, std::string_view field, std::string_view what);

}  // namespace qelvo::scenario
