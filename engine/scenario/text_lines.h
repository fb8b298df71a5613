// Small helpers shared by the document and trace parsers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvo::scenario {

// Documents and traces larger than this are refused before they are read.
inline constexpr size_t kMaxDocumentBytes = 16u << 20;

// Deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxJsonDepth = 32;

// 1-based line of byte `offset` in `text`.
size_t line_of(std::string_view text, size_t offset);

// Whether brackets outside strings nest deeper than kMaxJsonDepth; sets `offset` to where.
bool too_deep(std::string_view text, size_t& offset);

// "line N, FIELD: WHAT" (FIELD omitted when empty).
std::string place(size_t line, std::string_view field, std::string_view what);

}  // namespace qelvo::scenario
