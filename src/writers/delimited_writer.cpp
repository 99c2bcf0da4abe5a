// Comma- and tab-separated files. Cells are formatted straight into the
// output buffer; a field is scanned once for the characters its quoting mode
// cares about. Byte-string cells are written as lower-case hexadecimal text.
#include <array>
#include <cstring>

#include "control/failure.h"
#include "writers/cell_text.h"
#include "writers/file_writers.h"
#include "writers/output_file.h"

namespace quarrow::writers {
namespace {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// How a date-and-time column is written: dates alone when every value is at
// midnight, else date and time with the fewest fraction digits that show
// every value of the column exactly.
struct DateTimeForm {
  bool date_only = false;
  int fraction_digits = 0;
};

DateTimeForm datetime_form(const Column& col) {
  bool any = false;
  bool all_midnight = true;
  int digits = 0;
  for (size_t r = 0; r < col.size(); ++r) {
    if (col.is_missing(r)) continue;
    any = true;
    const int64_t nanos = time_of(col.datetime_at(r)).nanos;
    if (nanos != 0) all_midnight = false;
    const int d = fraction_digits_for(nanos % 1'000'000'000LL);
    if (d > digits) digits = d;
  }
  return DateTimeForm{any && all_midnight, digits};
}

class FieldWriter {
 public:
  FieldWriter(OutputFile& out, const DelimitedOptions& options) : out_(out), options_(options) {
    if (options.quoting == Quoting::none) {
      special_[static_cast<unsigned char>(options.separator)] = true;
      if (options.escapechar) special_[static_cast<unsigned char>(*options.escapechar)] = true;
    } else {
      special_[static_cast<unsigned char>(options.separator)] = true;
      special_['"'] = true;
    }
    special_['\r'] = true;
    special_['\n'] = true;
  }

  // One field. `numeric` fields stay unquoted with non-numeric quoting.
  void field(std::string_view s, bool numeric, bool first_of_record, bool only_field) {
    if (!first_of_record) out_.put(options_.separator);
    switch (options_.quoting) {
      case Quoting::all: quoted(s); return;
      case Quoting::nonnumeric:
        if (numeric) plain_checked(s);
        else quoted(s);
        return;
      case Quoting::minimal:
        if (needs_attention(s) || (only_field && s.empty())) quoted(s);
        else out_.write(s);
        return;
      case Quoting::none: escaped(s); return;
    }
  }

 private:
  bool needs_attention(std::string_view s) const {
    for (unsigned char c : s)
      if (special_[c]) return true;
    return false;
  }

  void plain_checked(std::string_view s) {
    if (needs_attention(s)) quoted(s);
    else out_.write(s);
  }

  void quoted(std::string_view s) {
    out_.put('"');
    for (;;) {
      const void* hit = s.empty() ? nullptr : std::memchr(s.data(), '"', s.size());
      if (!hit) break;
      const size_t n = static_cast<size_t>(static_cast<const char*>(hit) - s.data()) + 1;
      out_.write(s.substr(0, n));
      out_.put('"');
      s.remove_prefix(n);
    }
    out_.write(s);
    out_.put('"');
  }

  void escaped(std::string_view s) {
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (!special_[static_cast<unsigned char>(s[i])]) continue;
      if (!options_.escapechar)
        throw Failure("A field needs an escape character, but none is set: " + std::string(s.substr(0, 80)));
      out_.write(s.substr(start, i - start));
      out_.put(*options_.escapechar);
      start = i;
    }
    out_.write(s.substr(start));
  }

  OutputFile& out_;
  const DelimitedOptions& options_;
  std::array<bool, 256> special_{};
};

}  // namespace

void write_delimited_file(const ResultTable& table, const std::filesystem::path& path,
                          const DelimitedOptions& options) {
  OutputFile out(path);
  FieldWriter fields(out, options);
  const auto& columns = table.columns();
  const size_t nfields = columns.size() + (options.rownumbers ? 1 : 0);
  const bool single = nfields == 1;

  bool first = true;
  if (options.rownumbers) {
    fields.field("", false, true, single);
    first = false;
  }
  for (const Column& col : columns) {
    fields.field(col.name(), false, first, single);
    first = false;
  }
  out.write(kLineEnd);

  std::vector<DateTimeForm> forms(columns.size());
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c].kind() == ColumnKind::datetime) forms[c] = datetime_form(columns[c]);

  std::string scratch;  // byte strings only
  char buf[kMaxCellText];
  const auto& rownumbers = table.rownumbers();
  for (size_t r = 0; r < table.row_count(); ++r) {
    first = true;
    if (options.rownumbers) {
      fields.field(std::string_view(buf, static_cast<size_t>(format_integer(buf, rownumbers[r]) - buf)), true,
                   true, single);
      first = false;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      const Column& col = columns[c];
      auto put = [&](char* end, bool numeric) {
        fields.field(std::string_view(buf, static_cast<size_t>(end - buf)), numeric, first, single);
      };
      if (col.is_missing(r)) {
        fields.field("", false, first, single);
        first = false;
        continue;
      }
      switch (col.kind()) {
        case ColumnKind::integer: put(format_integer(buf, col.integer_at(r)), true); break;
        case ColumnKind::floating: put(format_floating(buf, col.floating_at(r)), true); break;
        case ColumnKind::boolean:
          fields.field(col.boolean_at(r) ? "True" : "False", true, first, single);
          break;
        case ColumnKind::datetime: {
          const DateTime dt = col.datetime_at(r);
          if (forms[c].date_only) put(format_date(buf, date_of(dt)), false);
          else put(format_datetime(buf, dt, forms[c].fraction_digits), false);
          break;
        }
        case ColumnKind::general: {
          const Cell cell = col.at(r);
          switch (cell.type) {
            case CellType::integer: put(format_integer(buf, cell.integer), true); break;
            case CellType::floating: put(format_floating(buf, cell.floating), true); break;
            case CellType::boolean: fields.field(cell.boolean ? "True" : "False", true, first, single); break;
            case CellType::text: fields.field(cell.text, false, first, single); break;
            case CellType::bytes:
              scratch.clear();
              append_hex(scratch, cell.text);
              fields.field(scratch, false, first, single);
              break;
            case CellType::date: put(format_date(buf, cell.date), false); break;
            case CellType::time: put(format_time(buf, cell.time, micro_or_nano_digits(cell.time.nanos % 1'000'000'000LL)), false); break;
            case CellType::datetime:
              put(format_datetime(buf, cell.datetime, micro_or_nano_digits(time_of(cell.datetime).nanos % 1'000'000'000LL)), false);
              break;
            case CellType::missing: fields.field("", false, first, single); break;
          }
          break;
        }
      }
      first = false;
    }
    out.write(kLineEnd);
  }
  out.commit();
}

}  // namespace quarrow::writers
