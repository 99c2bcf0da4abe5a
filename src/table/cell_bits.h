#pragma once
// Bit helpers shared by the column builder and the table's reductions.
#include <cstdint>
#include <vector>

#include "table/cell.h"

namespace quarrow::table::detail {

constexpr uint32_t bit(CellType t) { return 1u << static_cast<unsigned>(t); }

inline void set_valid(std::vector<uint64_t>& bits, size_t row) { bits[row / 64] |= uint64_t{1} << (row % 64); }

inline bool is_text_type(CellType t) { return t == CellType::text || t == CellType::bytes; }

}  // namespace quarrow::table::detail
