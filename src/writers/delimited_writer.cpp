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
  table::ColumnReader cells(col);
  bool any = false;
  bool all_midnight = true;
  int digits = 0;
  for (size_t r = 0; r < col.size() && digits < 9; ++r) {  // nothing more to learn at 9 digits
    if (col.is_missing(r)) continue;
    any = true;
    const int64_t nanos = cells.datetime_at(r).time.nanos;
    all_midnight &= nanos == 0;
    const int d = table::fraction_digits_for(nanos % 1'000'000'000LL);
    if (d > digits) digits = d;
  }
  if (digits == 9) all_midnight = false;  // the scan may have stopped early; a fraction was seen
  DateTimeForm form;
  form.date_only = any && all_midnight;
  form.fraction_digits = digits;
  return form;
}

// How a field is written: as it is, in quotes (a quote inside doubled), or
// with the escape character before each byte that needs it.
enum class Treatment : uint8_t { plain, quoted, escaped };

// The one place that knows CSV quoting: which bytes matter to the quoting
// mode, how each field is treated, and how it is written into memory that
// has room for worst(field) bytes. Both record writers write through it.
class FieldQuoting {
 public:
  explicit FieldQuoting(const DelimitedOptions& options)
      : mode_(options.quoting), separator_(options.separator), escapechar_(options.escapechar) {
    special_[static_cast<unsigned char>(separator_)] = true;
    if (mode_ != Quoting::none) special_['"'] = true;
    else if (escapechar_) special_[static_cast<unsigned char>(*escapechar_)] = true;
    special_['\r'] = true;
    special_['\n'] = true;
    separator_word_ = kOnes * static_cast<unsigned char>(separator_);
  }

  // The most bytes a field of `s` takes: every byte doubled or escaped, and the quotes.
  static size_t worst(std::string_view s) { return 2 * s.size() + 2; }

  // Whether the texts of numbers, dates, times and yes/no can be written as
  // they are: they never hold a quote, CR or LF, and so need attention only
  // where the separator or the escape character is one of their own
  // characters (digits, signs, points, colons, spaces, the letters of
  // exponents, inf, nan, True and False).
  bool fixed_texts_plain() const {
    const auto own = [](char c) { return std::string_view("0123456789+-.:eE infatrusFTl").find(c) != std::string_view::npos; };
    return !own(separator_) && !(mode_ == Quoting::none && escapechar_ && own(*escapechar_));
  }
  // For such a text: whether the mode puts it in quotes all the same.
  bool quotes_fixed_text(bool numeric) const {
    return mode_ == Quoting::all || (!numeric && mode_ == Quoting::nonnumeric);
  }

  // How field `s` is treated. `numeric` fields stay plain with non-numeric
  // quoting unless they hold a special byte; the empty only field of a record
  // is quoted, so that the record is not an empty line.
  Treatment treatment(std::string_view s, bool numeric, bool only_field) const {
    switch (mode_) {
      case Quoting::all: return Treatment::quoted;
      case Quoting::nonnumeric: return numeric && !any_special(s) ? Treatment::plain : Treatment::quoted;
      case Quoting::minimal:
        return (only_field && s.empty()) || any_special(s) ? Treatment::quoted : Treatment::plain;
      case Quoting::none: return Treatment::escaped;
    }
    return Treatment::quoted;
  }

  // Writes field `s` at `d`, treated as treatment() says; returns its end.
  // Minimal quoting copies and checks in one pass.
  char* put(char* d, std::string_view s, bool numeric, bool only_field) const {
    if (mode_ == Quoting::minimal && !(only_field && s.empty())) {
      if (char* end = copy_if_plain(d, s)) return end;
      return quoted(d, s);
    }
    return put(d, s, treatment(s, numeric, only_field));
  }

  char* put(char* d, std::string_view s, Treatment t) const {
    if (t != Treatment::quoted) return body(d, s, t);
    *d++ = '"';
    d = body(d, s, t);
    *d++ = '"';
    return d;
  }

  // The field's bytes without the quotes around them, for a field written in
  // pieces; room for 2 * piece.size() bytes.
  char* body(char* d, std::string_view piece, Treatment t) const {
    switch (t) {
      case Treatment::plain: std::memcpy(d, piece.data(), piece.size()); return d + piece.size();
      case Treatment::quoted:
        for (char c : piece) {
          *d++ = c;
          if (c == '"') *d++ = '"';
        }
        return d;
      case Treatment::escaped:
        for (char c : piece) {
          if (special_[static_cast<unsigned char>(c)]) *d++ = escape_for(piece);
          *d++ = c;
        }
        return d;
    }
    return d;
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ULL;

  // Whether any byte of w is zero.
  static bool zero_byte(uint64_t w) { return ((w - kOnes) & ~w & 0x8080808080808080ULL) != 0; }

  bool any_special(std::string_view s) const {
    for (unsigned char c : s)
      if (special_[c]) return true;
    return false;
  }

  char escape_for(std::string_view field) const {
    if (!escapechar_)
      throw Failure("A field needs an escape character, but none is set: " + std::string(field.substr(0, 80)));
    return *escapechar_;
  }

  // Minimal quoting: copies `s` eight bytes at a time while none is special
  // (the separator, the quote, CR, LF); nullptr, and nothing kept, when one is.
  char* copy_if_plain(char* d, std::string_view s) const {
    const char* src = s.data();
    size_t n = s.size();
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, src, 8);
      if (zero_byte(w ^ separator_word_) || zero_byte(w ^ (kOnes * '"')) || zero_byte(w ^ (kOnes * '\r')) ||
          zero_byte(w ^ (kOnes * '\n')))
        return nullptr;
      std::memcpy(d, &w, 8);
      src += 8;
      d += 8;
      n -= 8;
    }
    for (size_t i = 0; i < n; ++i) {
      if (special_[static_cast<unsigned char>(src[i])]) return nullptr;
      d[i] = src[i];
    }
    return d + n;
  }

  char* quoted(char* d, std::string_view s) const { return put(d, s, Treatment::quoted); }

  Quoting mode_;
  char separator_;
  std::optional<char> escapechar_;
  std::array<bool, 256> special_{};
  uint64_t separator_word_ = 0;
};

// Whole fields into the output file, however long.
class FieldWriter {
 public:
  FieldWriter(OutputFile& out, const FieldQuoting& quoting, char separator)
      : out_(out), quoting_(quoting), separator_(separator) {}

  void field(std::string_view s, bool numeric, bool first_of_record, bool only_field) {
    if (!first_of_record) out_.put(separator_);
    if (FieldQuoting::worst(s) <= OutputFile::kBufferBytes) {
      out_.advance(quoting_.put(out_.reserve(FieldQuoting::worst(s)), s, numeric, only_field));
      return;
    }
    // Longer than the buffer: in pieces, each treated as the whole field is.
    const Treatment t = quoting_.treatment(s, numeric, only_field);
    if (t == Treatment::quoted) out_.put('"');
    constexpr size_t kPiece = OutputFile::kBufferBytes / 2;
    for (size_t at = 0; at < s.size(); at += kPiece) {
      const std::string_view piece = s.substr(at, kPiece);
      out_.advance(quoting_.body(out_.reserve(2 * piece.size()), piece, t));
    }
    if (t == Treatment::quoted) out_.put('"');
  }

 private:
  OutputFile& out_;
  const FieldQuoting& quoting_;
  char separator_;
};

// The record writer for the common case: numbers, dates and times need no
// quoting or escaping of their characters (FieldQuoting::fixed_texts_plain)
// and no record is a single field. Fields go through a local cursor into a
// window of the output buffer, refilled when a field might not fit; a text
// too long for the window takes FieldWriter's way.
class FastRecords {
 public:
  static constexpr size_t kWindow = 64 * 1024;

  FastRecords(OutputFile& out, FieldWriter& fields, const FieldQuoting& quoting, char separator)
      : out_(out), fields_(fields), quoting_(quoting), separator_(separator) {
    quote_numbers_ = quoting.quotes_fixed_text(true);
    quote_others_ = quoting.quotes_fixed_text(false);
    p_ = out_.reserve(kWindow);
    limit_ = p_ + kWindow;
  }

  void finish() { out_.advance(p_); }

  template <typename Format>
  void formatted(Format&& format, bool numeric, bool separator) {
    room(table::kMaxCellText + 3);
    char* p = p_;
    const bool quote = numeric ? quote_numbers_ : quote_others_;
    *p = separator_;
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
    *p_ = separator_;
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
    const size_t worst = FieldQuoting::worst(s) + 1;  // and the separator
    if (worst > kWindow) {
      out_.advance(p_);
      fields_.field(s, false, !separator, false);
      p_ = out_.reserve(kWindow);
      limit_ = p_ + kWindow;
      return;
    }
    room(worst);
    *p_ = separator_;
    p_ += separator;
    p_ = quoting_.put(p_, s, false, false);
  }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(limit_ - p_) >= n) return;
    out_.advance(p_);
    p_ = out_.reserve(kWindow);
    limit_ = p_ + kWindow;
  }

  OutputFile& out_;
  FieldWriter& fields_;
  const FieldQuoting& quoting_;
  char separator_;
  bool quote_numbers_ = false;
  bool quote_others_ = false;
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
  table::ColumnReader cells;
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
      table::ColumnReader& col = plan.cells;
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
  const FieldQuoting quoting(options);
  FieldWriter fields(out, quoting, options.separator);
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

  std::vector<ColumnPlan> plans;
  plans.reserve(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    ColumnPlan& plan = plans.emplace_back(ColumnPlan{table::ColumnReader(columns[c])});
    plan.form = form_of(columns[c]);
    plan.separator = c > 0 || options.rownumbers;
    if (plan.form == Form::datetime) plan.datetime = datetime_form(columns[c]);
  }

  // The one-field record needs its empty field quoted, so it takes the checked way.
  if (quoting.fixed_texts_plain() && !single) {
    FastRecords records(out, fields, quoting, options.separator);
    write_records(table, plans, options.rownumbers, records, progress);
  } else {
    CheckedRecords records(out, fields, single);
    write_records(table, plans, options.rownumbers, records, progress);
  }
  out.commit();
}

}  // namespace quarrow::writers
