#pragma once
// The cells of a worksheet by their stored values, as its part streams:
// the shared-string table and the date styles they refer to, each cell's
// value by its type (a formula's stored result, an error, a number shown as
// a date as a date-and-time), in the order the sheet stores them.
//
// A sheet stores its rows in ascending order and the cells of a row in
// ascending columns; a sheet that does not, or that reaches past a
// worksheet's 1,048,576 rows or 16,384 columns, fails the read. So does a
// text longer than kMaxTextBytes, or a shared-string table past its limits.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/workbook_package.h"
#include "table/calendar.h"

namespace quarrow::readers {

inline constexpr uint32_t kMaxSheetRows = 1'048'576;
inline constexpr uint32_t kMaxSheetColumns = 16'384;
// One text of a cell or of the shared-string table, in UTF-8: eight times
// the 32,767 characters that a worksheet cell holds, at the longest.
inline constexpr size_t kMaxTextBytes = size_t{1} << 20;
// The shared-string table: its entries and their texts together.
inline constexpr size_t kMaxSharedStrings = 5'000'000;
inline constexpr uint64_t kMaxSharedBytes = uint64_t{256} << 20;

// The texts of the shared-string table, in blocks of about 1 MiB (a growing
// table never moves what it holds).
class SharedStrings {
 public:
  size_t size() const { return entries_.size(); }
  // REQUIRES: i < size(). Valid while the table lives.
  std::string_view operator[](size_t i) const {
    const Entry& e = entries_[i];
    return std::string_view(blocks_[e.block]).substr(e.offset, e.size);
  }
  // REQUIRES: text.size() <= kMaxTextBytes.
  void add(std::string_view text);

 private:
  struct Entry {
    uint32_t block;
    uint32_t offset;
    uint32_t size;
  };
  std::vector<std::string> blocks_;
  std::vector<Entry> entries_;
};

// The shared strings of the part; empty when the part is missing.
SharedStrings read_shared_strings(const WorkbookPackage& package, const std::string& part);

// For each cell style (cellXfs entry) of the part, whether its number format
// shows a date or time; empty when the part is missing.
std::vector<bool> read_date_styles(const WorkbookPackage& package, const std::string& part);

enum class CellValue : uint8_t { number, text, boolean, error, datetime };

struct SheetCell {
  uint32_t row = 0;  // 1-based, as in the sheet
  uint32_t col = 0;  // 0-based
  CellValue type = CellValue::number;
  bool flag = false;   // boolean
  double number = 0;   // number
  table::DateTime datetime;  // datetime
  std::string_view text;  // text, never empty; valid during the call only
};

struct CellStyles {
  const SharedStrings& shared;
  const std::vector<bool>& dated;  // by style index
  bool date1904 = false;           // the workbook counts days from 1904-01-01
};

// Streams the sheet part and hands every cell that holds a value (a blank
// cell or an empty text holds none) to `cell`, rows ascending, columns
// ascending within a row. Fails when the part is missing.
void read_sheet_cells(const WorkbookPackage& package, const std::string& part, const CellStyles& styles,
                      const std::function<void(const SheetCell&)>& cell);

}  // namespace quarrow::readers
