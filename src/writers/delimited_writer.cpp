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
  Date cached_day{INT32_MIN};  // the day whose text day_text holds
  char day_text[kMaxCellText] = {};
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
  DateTimeForm form;
  form.date_only = any && all_midnight;
  form.fraction_digits = digits;
  return form;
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

  // Whether number, date and time texts can be written as they are: they
  // never hold a quote, CR or LF, and hold the separator only if it is one
  // of their own characters.
  bool plain_texts_safe() const {
    return std::string_view("0123456789+-.:eE infatrusFTl").find(options_.separator) == std::string_view::npos;
  }

  // A field formatted in place: `format` writes at most kMaxCellText bytes
  // of a number, date or time text. Numbers stay unquoted but with `all`.
  template <typename Format>
  void formatted(Format&& format, bool numeric, bool first_of_record) {
    const bool quote = options_.quoting == Quoting::all || (options_.quoting == Quoting::nonnumeric && !numeric);
    char* p = out_.reserve(kMaxCellText + 3);
    if (!first_of_record) *p++ = options_.separator;
    if (quote) *p++ = '"';
    p = format(p);
    if (quote) *p++ = '"';
    out_.advance(p);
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
        if ((only_field && s.empty()) || !copy_if_plain(s)) quoted(s);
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

  // Copies a field that needs no quotes straight into the buffer, checking
  // as it goes; false (and nothing written) when it needs them.
  bool copy_if_plain(std::string_view s) {
    if (s.size() > OutputFile::kBufferBytes / 2) {
      if (needs_attention(s)) return false;
      out_.write(s);
      return true;
    }
    char* p = out_.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (special_[static_cast<unsigned char>(c)]) return false;
      p[i] = c;
    }
    out_.advance(p + s.size());
    return true;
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
  // The one-field record needs its empty field quoted, so it takes the general path.
  const bool fast = fields.plain_texts_safe() && !single;
  for (size_t r = 0; r < table.row_count(); ++r) {
    first = true;
    auto put = [&](auto&& format, bool numeric) {
      if (fast) {
        fields.formatted(format, numeric, first);
      } else {
        char* end = format(buf);
        fields.field(std::string_view(buf, static_cast<size_t>(end - buf)), numeric, first, single);
      }
      first = false;
    };
    auto text = [&](std::string_view s, bool numeric) {
      fields.field(s, numeric, first, single);
      first = false;
    };
    if (options.rownumbers) put([&](char* p) { return format_integer(p, rownumbers[r]); }, true);
    for (size_t c = 0; c < columns.size(); ++c) {
      const Column& col = columns[c];
      if (col.is_missing(r)) {
        text("", false);
        continue;
      }
      switch (col.kind()) {
        case ColumnKind::integer: put([&](char* p) { return format_integer(p, col.integer_at(r)); }, true); break;
        case ColumnKind::floating: put([&](char* p) { return format_floating(p, col.floating_at(r)); }, true); break;
        case ColumnKind::boolean: text(col.boolean_at(r) ? "True" : "False", true); break;
        case ColumnKind::datetime: {
          const DateTime dt = col.datetime_at(r);
          DateTimeForm& form = forms[c];
          const Date day = date_of(dt);
          if (day.days != form.cached_day.days) {  // neighbouring rows often share their day
            form.cached_day = day;
            format_date(form.day_text, day);
          }
          put(
              [&](char* p) {
                std::memcpy(p, form.day_text, 10);
                if (form.date_only) return p + 10;
                p[10] = ' ';
                return format_time(p + 11, time_of(dt), form.fraction_digits);
              },
              false);
          break;
        }
        case ColumnKind::general: {
          const Cell cell = col.at(r);
          switch (cell.type) {
            case CellType::integer: put([&](char* p) { return format_integer(p, cell.integer); }, true); break;
            case CellType::floating: put([&](char* p) { return format_floating(p, cell.floating); }, true); break;
            case CellType::boolean: text(cell.boolean ? "True" : "False", true); break;
            case CellType::text: text(cell.text, false); break;
            case CellType::bytes:
              scratch.clear();
              append_hex(scratch, cell.text);
              text(scratch, false);
              break;
            case CellType::date: put([&](char* p) { return format_date(p, cell.date); }, false); break;
            case CellType::time: {
              const int digits = micro_or_nano_digits(cell.time.nanos % 1'000'000'000LL);
              put([&](char* p) { return format_time(p, cell.time, digits); }, false);
              break;
            }
            case CellType::datetime: {
              const int digits = micro_or_nano_digits(time_of(cell.datetime).nanos % 1'000'000'000LL);
              put([&](char* p) { return format_datetime(p, cell.datetime, digits); }, false);
              break;
            }
            case CellType::missing: text("", false); break;
          }
          break;
        }
      }
    }
    out.write(kLineEnd);
  }
  out.commit();
}

}  // namespace quarrow::writers
