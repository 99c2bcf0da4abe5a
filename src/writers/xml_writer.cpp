// XML files: one "row" element per table row under the root "data".
// A table without rows gives the declaration and "<data/>".
// Column names must be XML names without a colon (a colon would make a
// namespace prefix that no parser could resolve); byte strings are written
// as lower-case hexadecimal text.
#include <array>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/utf8.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::writers {
namespace {

// Writes a result table as an XML file. write_xml_file first has element_slots settle the element
// names and where each value comes from; that step also checks the column names, so a bad name
// fails before the output file is opened. It then goes through the rows and, within each row,
// through the slots, turning cells into text. Text cells pass through write_text, which escapes
// them and throws on characters XML cannot hold, while text formatted by the code itself is
// written as it is. The commit comes last, so a failure on the way leaves without it.
struct Range {
  int32_t first;
  int32_t last;
};

// Characters that may start an XML name (the colon left out, see above).
constexpr std::array<Range, 15> kNameStart{{
    {'A', 'Z'}, {'_', '_'}, {'a', 'z'}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x2FF}, {0x370, 0x37D},
    {0x37F, 0x1FFF}, {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF},
    {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
}};
// Characters that may follow inside a name.
constexpr std::array<Range, 6> kNameMore{{
    {'-', '-'}, {'.', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040},
}};

// Both ends of a range count, so {'_', '_'} matches exactly one code point.
template <size_t N>
bool in(const std::array<Range, N>& ranges, int32_t cp) {
  for (const Range& r : ranges)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

// next_code_point moves i forward, and a negative result refuses the name. "a-1" passes; "1a"
// fails, because a digit is found in kNameMore alone and that table does not count for the first
// character.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const int32_t cp = base::next_code_point(name, i);
    if (cp < 0) return false;
    if (!in(kNameStart, cp) && (first || !in(kNameMore, cp))) return false;
    first = false;
  }
  return true;
}

// Surrogates (0xD800 to 0xDFFF), 0xFFFE and 0xFFFF fall between the ranges. A negative code point
// fails each test too, so undecodable bytes end in the same failure as forbidden characters.
bool xml_char(int32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Element text with &, < and > as entities; fails on what XML cannot hold.
void write_text(OutputFile& out, std::string_view s, std::string_view column) {
  // Start of the stretch not yet written. For "a<b" the loop writes "a" and "&lt;" and sets start
  // to 2; the write after the loop adds "b".
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Plain ASCII needs neither decoding nor an entity; control characters and multi-byte
    // characters go on to the full check.
    if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') {
      ++i;
      continue;
    }
    // Kept because decoding moves i past the character, while the pending stretch must end before
    // it.
    const size_t at = i;
    const int32_t cp = base::next_code_point(s, i);
    if (!xml_char(cp))
      throw Failure("Column " + std::string(column) + " holds a character that XML cannot hold");
    const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
    if (entity) {
      out.write(s.substr(start, at - start));
      out.write(entity);
      start = i;
    }
  }
  out.write(s.substr(start));
}

// One element per distinct name, at the place of its first occurrence,
// taking the value of its last occurrence. Source -1 is the row number.
struct Slot {
  std::string_view name;
  ptrdiff_t source;
};

// The slots hold views of the column names, so the table must outlive them. Columns a, b, a give
// index (-1), a (2), b (1).
std::vector<Slot> element_slots(const table::ResultTable& table) {
  std::vector<Slot> slots;
  const std::string_view rowname = table.find_column("index") == table::ResultTable::npos ? "index" : "level_0";
  slots.push_back({rowname, -1});
  const auto& columns = table.columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string_view name = columns[c].name();
    if (!valid_name(name)) throw Failure("Invalid XML element name: " + std::string(name));
    bool seen = false;
    for (Slot& s : slots) {
      if (s.name == name) {
        s.source = static_cast<ptrdiff_t>(c);
        seen = true;
        break;
      }
    }
    if (!seen) slots.push_back({name, static_cast<ptrdiff_t>(c)});
  }
  return slots;
}

}  // namespace

void write_xml_file(const table::ResultTable& table, const std::filesystem::path& path, const table::RowProgress& progress) {
  const std::vector<Slot> slots = element_slots(table);
  OutputFile out(path);
  out.write("<?xml version='1.0' encoding='utf-8'?>\n");
  if (table.empty()) {
    out.write("<data/>\n");
    out.commit();
    return;
  }
  out.write("<data>\n");
  // One reader per column, in column order, so a slot's source serves as the index.
  std::vector<table::ColumnReader> cells = table.readers();
  std::string scratch;
  // Shared by the formatters: each result must be written out before the next cell is formatted.
  char buf[table::kMaxCellText];
  for (size_t r = 0; r < table.row_count(); ++r) {
    note_progress(progress, r);
    out.write("  <row>\n");
    for (const Slot& slot : slots) {
      out.write("    <");
      out.write(slot.name);
      // Completes the tag already begun with "<name". Empty text closes it at once, so a missing
      // cell and an empty string look the same in the file. Pass checked as true just for text
      // that cannot contain markup or forbidden characters.
      auto element = [&](std::string_view text, bool checked) {
        if (text.empty()) {
          out.write("/>\n");
          return;
        }
        out.put('>');
        if (checked) out.write(text);
        else write_text(out, text, slot.name);
        out.write("</");
        out.write(slot.name);
        out.write(">\n");
      };
      auto formatted = [&](char* end) { element(std::string_view(buf, static_cast<size_t>(end - buf)), true); };
      // Must come before the cast below, which would turn -1 into a huge index.
      if (slot.source < 0) {
        formatted(table::format_integer(buf, table.rownumbers()[r]));
        continue;
      }
      const table::Cell cell = cells[static_cast<size_t>(slot.source)].at(r);
      switch (cell.type) {
        case table::CellType::missing: element("", true); break;
        case table::CellType::integer: formatted(table::format_integer(buf, cell.integer)); break;
        case table::CellType::floating: formatted(table::format_floating(buf, cell.floating)); break;
        case table::CellType::boolean: element(cell.boolean ? "True" : "False", true); break;
        case table::CellType::text: element(cell.text, false); break;
        case table::CellType::bytes:
          // append_hex adds to the string, so the previous cell's digits must go first.
          scratch.clear();
          table::append_hex(scratch, cell.text);
          element(scratch, true);
          break;
        case table::CellType::date: formatted(table::format_date(buf, cell.date)); break;
        case table::CellType::time:
          // The remainder is the part below one second: 1'500'000'000 leaves 500'000'000. The
          // number of decimals is chosen from it.
          formatted(table::format_time(buf, cell.time, table::micro_or_nano_digits(cell.time.nanos % 1'000'000'000LL)));
          break;
        case table::CellType::datetime:
          formatted(table::format_datetime(buf, cell.datetime,
                                    table::micro_or_nano_digits(table::time_of(cell.datetime).nanos % 1'000'000'000LL)));
          break;
      }
    }
    out.write("  </row>\n");
  }
  out.write("</data>\n");
  out.commit();
}

}  // namespace quarrow::writers
