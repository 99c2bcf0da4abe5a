#pragma once
// The file writers. Each writes one whole file beside its target (a temporary
// name in the same folder) and replaces the target only when the file is
// complete, so a failed write leaves an earlier file of that path as it was
// and no partial file behind. Each fails with quarrow::Failure carrying the
// failure's text. All of them stream: none builds the whole output in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/result_table.h"

namespace quarrow::writers {

enum class Quoting { minimal, all, nonnumeric, none };

struct DelimitedOptions {
  char separator = ',';
  Quoting quoting = Quoting::minimal;
  std::optional<char> escapechar;  // used with Quoting::none only
  bool rownumbers = true;          // each record starts with the row number
};

// `progress`, when set, hears the rows written so far every 16,384 rows
// (for a workbook: the rows of all its sheets so far).

// Comma- or tab-separated text, UTF-8 without BOM, header record first.
void write_delimited_file(const table::ResultTable& table, const std::filesystem::path& path,
                          const DelimitedOptions& options, const table::RowProgress& progress = {});

// <?xml ...?> declaration, root "data", one "row" per table row, row number first.
void write_xml_file(const table::ResultTable& table, const std::filesystem::path& path, const table::RowProgress& progress = {});

// One array of objects, no whitespace, ASCII only.
void write_json_file(const table::ResultTable& table, const std::filesystem::path& path, const table::RowProgress& progress = {});

struct Sheet {
  std::string name;
  const table::ResultTable* table = nullptr;
};

// The characters a sheet name may hold at most (counted as Excel does, in
// UTF-16 units).
inline constexpr size_t kMaxSheetNameChars = 31;

// `name` cut to its longest start of whole characters that a sheet name may
// hold; `name` itself when it fits.
std::string sheet_name_within_limit(std::string_view name);

// One new workbook holding exactly these sheets, in order; the first is active.
void write_workbook(const std::filesystem::path& path, const std::vector<Sheet>& sheets, bool rownumbers,
                    const table::RowProgress& progress = {});

}  // namespace quarrow::writers
