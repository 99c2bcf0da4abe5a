// Comma- and tab-separated files. Cells are formatted straight into the
// output buffer; a field is scanned once for the characters its quoting mode
// cares about. Byte-string cells are written as lower-case hexadecimal text.
#include <array>
#include <cstring>

#include "base/failure.h"
#include "table/cell_text.h"
#include "writers/database_target_session.h"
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
  table::Date cached_day{INT32_MIN};  // the day whose text day_text holds
  char day_text[table::kMaxCellText] = {};
};

DateTimeForm datetime_form(const table::Column& col) {
  constexpr int64_t kNanosPerDay = 86'400'000'000'000LL;
  bool any = false;
  bool all_midnight = true;
  int digits = 0;
  for (size_t r = 0; r < col.size() && digits < 9; ++r) {  // nothing more to learn at 9 digits
    if (col.is_missing(r)) continue;
    any = true;
    const int64_t nanos = col.datetime_at(r).nanos;
    all_midnight &= nanos % kNanosPerDay == 0;
    // The fraction of the second of the time of day: days hold whole seconds.
    int64_t fraction = nanos % 1'000'000'000LL;
    if (fraction < 0) fraction += 1'000'000'000LL;
    const int d = table::fraction_digits_for(fraction);
    if (d > digits) digits = d;
  }
  if (digits == 9) all_midnight = false;  // the scan may have stopped early; a fraction was seen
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

// The record writer for the common case: numbers, dates and times need no
// quoting or escaping of their characters (FieldWriter::plain_texts_safe)
// and no record is a single field. Fields go through a local cursor into a
// window of the output buffer, refilled when a field might not fit; a text
// too long for the window takes FieldWriter's way.
class FastRecords {
 public:
  static constexpr size_t kWindow = 64 * 1024;

  FastRecords(OutputFile& out, FieldWriter& fields, const DelimitedOptions& options)
      : out_(out), fields_(fields), options_(options) {
    for (unsigned char c : {static_cast<unsigned char>(options.separator), static_cast<unsigned char>('\r'),
                            static_cast<unsigned char>('\n'),
                            static_cast<unsigned char>(options.quoting == Quoting::none
                                                           ? options.escapechar.value_or(options.separator)
                                                           : '"')})
      special_[c] = true;
    quote_numbers_ = options.quoting == Quoting::all;
    quote_others_ = quote_numbers_ || options.quoting == Quoting::nonnumeric;
    const uint64_t ones = 0x0101010101010101ULL;
    separator_word_ = ones * static_cast<unsigned char>(options.separator);
    p_ = out_.reserve(kWindow);
    limit_ = p_ + kWindow;
  }

  // Whether the fixed texts (True, False) need no escaping either.
  static bool usable(const DelimitedOptions& options) {
    return !(options.quoting == Quoting::none && options.escapechar &&
             std::string_view("TrueFals").find(*options.escapechar) != std::string_view::npos);
  }

  void finish() { out_.advance(p_); }

  template <typename Format>
  void formatted(Format&& format, bool numeric, bool separator) {
    room(table::kMaxCellText + 3);
    char* p = p_;
    const bool quote = numeric ? quote_numbers_ : quote_others_;
    *p = options_.separator;
    p += separator;
    *p = '"';
    p += quote;
    p = format(p);
    *p = '"';
    p_ = p + quote;
  }

  void boolean(bool v, bool separator) {
    formatted(
        [v](char* p) {
          std::memcpy(p, v ? "True\0\0\0\0" : "False\0\0\0", 8);
          return p + (v ? 4 : 5);
        },
        true, separator);
  }

  void missing(bool separator) {
    room(3);
    *p_ = options_.separator;
    p_ += separator;
    if (quote_others_) {
      p_[0] = '"';
      p_[1] = '"';
      p_ += 2;
    }
  }

  void line_end() {
    room(kLineEnd.size());
    std::memcpy(p_, kLineEnd.data(), kLineEnd.size());
    p_ += kLineEnd.size();
  }

  void text(std::string_view s, bool separator) {
    const size_t worst = 2 * s.size() + 3;  // every byte doubled or escaped, the quotes, the separator
    if (worst > kWindow) {
      out_.advance(p_);
      fields_.field(s, false, !separator, false);
      p_ = out_.reserve(kWindow);
      limit_ = p_ + kWindow;
      return;
    }
    room(worst);
    *p_ = options_.separator;
    p_ += separator;
    switch (options_.quoting) {
      case Quoting::minimal:
        if (!copy_if_plain(s)) quoted(s);
        return;
      case Quoting::all:
      case Quoting::nonnumeric: quoted(s); return;
      case Quoting::none: escaped(s); return;
    }
  }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(limit_ - p_) >= n) return;
    out_.advance(p_);
    p_ = out_.reserve(kWindow);
    limit_ = p_ + kWindow;
  }

  // Whether any byte of w is zero.
  static bool zero_byte(uint64_t w) { return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0; }

  // Copies eight bytes at a time while none is special (minimal quoting:
  // the separator, the quote, CR, LF); false, and nothing kept, when one is.
  bool copy_if_plain(std::string_view s) {
    const uint64_t ones = 0x0101010101010101ULL;
    const char* src = s.data();
    size_t n = s.size();
    char* d = p_;
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, src, 8);
      if (zero_byte(w ^ separator_word_) || zero_byte(w ^ (ones * '"')) || zero_byte(w ^ (ones * '\r')) ||
          zero_byte(w ^ (ones * '\n')))
        return false;
      std::memcpy(d, &w, 8);
      src += 8;
      d += 8;
      n -= 8;
    }
    for (size_t i = 0; i < n; ++i) {
      if (special_[static_cast<unsigned char>(src[i])]) return false;
      d[i] = src[i];
    }
    p_ = d + n;
    return true;
  }

  void quoted(std::string_view s) {
    char* d = p_;
    *d++ = '"';
    for (char c : s) {
      *d++ = c;
      if (c == '"') *d++ = '"';
    }
    *d++ = '"';
    p_ = d;
  }

  void escaped(std::string_view s) {
    char* d = p_;
    for (char c : s) {
      if (special_[static_cast<unsigned char>(c)]) {
        if (!options_.escapechar)
          throw Failure("A field needs an escape character, but none is set: " + std::string(s.substr(0, 80)));
        *d++ = *options_.escapechar;
      }
      *d++ = c;
    }
    p_ = d;
  }

  OutputFile& out_;
  FieldWriter& fields_;
  const DelimitedOptions& options_;
  std::array<bool, 256> special_{};
  bool quote_numbers_ = false;
  bool quote_others_ = false;
  uint64_t separator_word_ = 0;
  char* p_ = nullptr;
  char* limit_ = nullptr;
};

// The record writer for every other case: each field formatted into a
// scratch buffer and given to FieldWriter whole.
class CheckedRecords {
 public:
  CheckedRecords(OutputFile& out, FieldWriter& fields, bool single) : out_(out), fields_(fields), single_(single) {}

  template <typename Format>
  void formatted(Format&& format, bool numeric, bool separator) {
    char* end = format(buf_);
    fields_.field(std::string_view(buf_, static_cast<size_t>(end - buf_)), numeric, !separator, single_);
  }
  void boolean(bool v, bool separator) { fields_.field(v ? "True" : "False", true, !separator, single_); }
  void missing(bool separator) { fields_.field("", false, !separator, single_); }
  void text(std::string_view s, bool separator) { fields_.field(s, false, !separator, single_); }
  void line_end() { out_.write(kLineEnd); }
  void finish() {}

 private:
  OutputFile& out_;
  FieldWriter& fields_;
  bool single_;
  char buf_[table::kMaxCellText];
};

// How the cells of one column are written, settled once per file.
enum class Form : uint8_t { integer, floating, boolean, datetime, text, general };

struct ColumnPlan {
  const table::Column* column = nullptr;
  Form form = Form::general;
  bool separator = false;  // a separator goes before the field
  DateTimeForm datetime;
};

Form form_of(const table::Column& col) {
  switch (col.kind()) {
    case table::ColumnKind::integer: return Form::integer;
    case table::ColumnKind::floating: return Form::floating;
    case table::ColumnKind::boolean: return Form::boolean;
    case table::ColumnKind::datetime: return Form::datetime;
    case table::ColumnKind::general: break;
  }
  return col.holds_only(table::CellType::text) ? Form::text : Form::general;
}

template <typename Records>
void write_records(const table::ResultTable& table, std::vector<ColumnPlan>& plans, bool rownumbers, Records& records,
                   const table::RowProgress& progress) {
  std::string scratch;  // byte strings only
  const auto& numbers = table.rownumbers();
  for (size_t r = 0; r < table.row_count(); ++r) {
    note_progress(progress, r);
    if (rownumbers) records.formatted([&](char* p) { return table::format_integer(p, numbers[r]); }, true, false);
    for (ColumnPlan& plan : plans) {
      const table::Column& col = *plan.column;
      const bool sep = plan.separator;
      if (plan.form != Form::general && col.is_missing(r)) {
        records.missing(sep);
        continue;
      }
      switch (plan.form) {
        case Form::integer:
          records.formatted([&](char* p) { return table::format_integer(p, col.integer_at(r)); }, true, sep);
          break;
        case Form::floating:
          records.formatted([&](char* p) { return table::format_floating(p, col.floating_at(r)); }, true, sep);
          break;
        case Form::boolean: records.boolean(col.boolean_at(r), sep); break;
        case Form::text: records.text(col.text_at(r), sep); break;
        case Form::datetime: {
          const table::DateTime dt = col.datetime_at(r);
          DateTimeForm& form = plan.datetime;
          const table::Date day = table::date_of(dt);
          if (day.days != form.cached_day.days) {  // neighbouring rows often share their day
            form.cached_day = day;
            table::format_date(form.day_text, day);
          }
          records.formatted(
              [&](char* p) {
                std::memcpy(p, form.day_text, 10);
                if (form.date_only) return p + 10;
                p[10] = ' ';
                return table::format_time(p + 11, table::time_of(dt), form.fraction_digits);
              },
              false, sep);
          break;
        }
        case Form::general: {
          const table::Cell cell = col.at(r);
          switch (cell.type) {
            case table::CellType::integer:
              records.formatted([&](char* p) { return table::format_integer(p, cell.integer); }, true, sep);
              break;
            case table::CellType::floating:
              records.formatted([&](char* p) { return table::format_floating(p, cell.floating); }, true, sep);
              break;
            case table::CellType::boolean: records.boolean(cell.boolean, sep); break;
            case table::CellType::text: records.text(cell.text, sep); break;
            case table::CellType::bytes:
              scratch.clear();
              table::append_hex(scratch, cell.text);
              records.text(scratch, sep);
              break;
            case table::CellType::date: records.formatted([&](char* p) { return table::format_date(p, cell.date); }, false, sep); break;
            case table::CellType::time: {
              const int digits = table::micro_or_nano_digits(cell.time.nanos % 1'000'000'000LL);
              records.formatted([&](char* p) { return table::format_time(p, cell.time, digits); }, false, sep);
              break;
            }
            case table::CellType::datetime: {
              const int digits = table::micro_or_nano_digits(table::time_of(cell.datetime).nanos % 1'000'000'000LL);
              records.formatted([&](char* p) { return table::format_datetime(p, cell.datetime, digits); }, false, sep);
              break;
            }
            case table::CellType::missing: records.missing(sep); break;
          }
          break;
        }
      }
    }
    records.line_end();
  }
  records.finish();
}

}  // namespace

void write_delimited_file(const table::ResultTable& table, const std::filesystem::path& path,
                          const DelimitedOptions& options, const table::RowProgress& progress) {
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
  for (const table::Column& col : columns) {
    fields.field(col.name(), false, first, single);
    first = false;
  }
  out.write(kLineEnd);

  std::vector<ColumnPlan> plans(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    ColumnPlan& plan = plans[c];
    plan.column = &columns[c];
    plan.form = form_of(columns[c]);
    plan.separator = c > 0 || options.rownumbers;
    if (plan.form == Form::datetime) plan.datetime = datetime_form(columns[c]);
  }

  // The one-field record needs its empty field quoted, so it takes the checked way.
  if (fields.plain_texts_safe() && !single && FastRecords::usable(options)) {
    FastRecords records(out, fields, options);
    write_records(table, plans, options.rownumbers, records, progress);
  } else {
    CheckedRecords records(out, fields, single);
    write_records(table, plans, options.rownumbers, records, progress);
  }
  out.commit();
}

}  // namespace quarrow::writers
