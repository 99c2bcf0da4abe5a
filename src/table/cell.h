#pragma once
// Cell: a view of one cell of any column, tagged with its cell type.
#include <cstdint>
#include <string_view>

#include "table/calendar.h"

namespace quarrow::table {

// What one cell of any column holds.
enum class CellType : uint8_t { missing, integer, floating, boolean, text, bytes, date, time, datetime };

// A view of one cell. `text` (for text and bytes) points into the column it
// came from; see Column::at for how long it stays valid.
struct Cell {
  CellType type = CellType::missing;
  union {
    int64_t integer;
    double floating;
    bool boolean;
    Date date;
    TimeOfDay time;
    DateTime datetime;
  };
  std::string_view text;

  Cell() : integer(0) {}
  bool missing() const { return type == CellType::missing; }
};

}  // namespace quarrow::table
