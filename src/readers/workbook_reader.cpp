// Reading one sheet of an XLSX workbook by its stored values, on libzip and
// pugixml. The file comes from outside, so every part is bounded before it
// is inflated and while it is, and any fault of the file fails the read with
// a text naming the part.
//
// A column of yes/no texts that also has blank cells keeps its blanks as
// missing cells and becomes a general column holding yes/no values.
// A number formatted as a date whose date-and-time falls outside what a
// table holds (before 1677 or after 2262) stays a number.
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/workbook_reader.h"
#include "table/cell_text.h"

namespace quarrow::readers {
namespace {

// What one workbook may hold before the read gives up.
struct Limits {
  uint64_t part_bytes;      // one XML part, inflated
  size_t cells;             // cells stored in the sheet, and rows x columns of the table
  size_t shared_strings;    // entries of the shared-string table
  uint64_t shared_bytes;    // their texts together
};
constexpr Limits kLimits{128ull << 20, 20'000'000, 5'000'000, 256ull << 20};
constexpr uint32_t kMaxRow = 1'048'576;
constexpr uint32_t kMaxCol = 16'384;

constexpr std::array<std::string_view, 19> kMissingMarkers{
    "",     "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>", "N/A",  "NA",       "NULL", "NaN",    "None",     "n/a",  "nan",  "null",
};
constexpr std::array<std::string_view, 3> kTrueTexts{"True", "TRUE", "true"};
constexpr std::array<std::string_view, 3> kFalseTexts{"False", "FALSE", "false"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& text) {
  throw Failure("Cannot read workbook " + base::utf8_of(path) + ": " + text);
}

// ---- the zip container ----

class ZipArchive {
 public:
  explicit ZipArchive(const std::filesystem::path& path) : path_(path) {
    int err = 0;
    zip_ = zip_open(base::utf8_of(path).c_str(), ZIP_RDONLY, &err);  // libzip takes UTF-8 names on Windows too
    if (!zip_) {
      zip_error_t error;
      zip_error_init_with_code(&error, err);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      fail(path, text);
    }
  }
  ~ZipArchive() { zip_discard(zip_); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The inflated part, or nothing when the archive has no such part.
  std::optional<std::string> read(const std::string& name, uint64_t limit) const {
    const zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) fail(path_, name + ": " + zip_strerror(zip_));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
      fail(path_, name + " is larger than " + std::to_string(limit >> 20) + " MB");
    struct FileClose {
      void operator()(zip_file_t* f) const { zip_fclose(f); }
    };
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0));
    if (!file) fail(path_, name + ": " + zip_strerror(zip_));
    std::string data;
    data.reserve(static_cast<size_t>(std::min<uint64_t>(st.size, limit)));
    char buf[1 << 16];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) fail(path_, name + ": " + zip_file_strerror(file.get()));
      if (n == 0) break;
      if (data.size() + static_cast<uint64_t>(n) > limit)
        fail(path_, name + " inflates to more than " + std::to_string(limit >> 20) + " MB");
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  std::filesystem::path path_;
  zip_t* zip_ = nullptr;
};

// ---- XML parts ----

// A parsed part; its texts point into `data`.
struct XmlPart {
  std::string data;
  pugi::xml_document doc;
};

std::unique_ptr<XmlPart> parse_part(const std::filesystem::path& path, const ZipArchive& zip, const std::string& name,
                                    bool required) {
  std::optional<std::string> data = zip.read(name, kLimits.part_bytes);
  if (!data) {
    if (required) fail(path, "the part " + name + " is missing");
    return nullptr;
  }
  auto part = std::make_unique<XmlPart>();
  part->data = std::move(*data);
  const pugi::xml_parse_result ok = part->doc.load_buffer_inplace(
      part->data.data(), part->data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!ok) fail(path, name + " is not well-formed XML: " + ok.description());
  return part;
}

std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && local_name(n) == name) return n;
  return {};
}

// An attribute by its local name (r:id and id alike).
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view an = a.name();
    const size_t colon = an.find(':');
    if ((colon == std::string_view::npos ? an : an.substr(colon + 1)) == name) return a;
  }
  return {};
}

template <typename F>
void for_each_child(const pugi::xml_node& parent, std::string_view name, F&& f) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && local_name(n) == name) f(n);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Worksheet texts write characters XML cannot carry (a CR among them) as
// _xHHHH_; this turns them back.
void append_unescaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = s.find("_x", i);
    if (at == std::string_view::npos || at + 7 > s.size()) break;
    uint32_t cp = 0;
    bool ok = s[at + 6] == '_';
    for (size_t k = at + 2; ok && k < at + 6; ++k) {
      const int h = hex_value(s[k]);
      ok = h >= 0;
      cp = cp << 4 | static_cast<uint32_t>(h < 0 ? 0 : h);
    }
    out.append(s.substr(i, at - i));
    if (ok) {
      append_utf8(out, cp);
      i = at + 7;
    } else {
      out += "_x";
      i = at + 2;
    }
  }
  out.append(s.substr(i));
}

// The text of a string item: its <t>, or the <t> of each run; phonetic runs left out.
void append_item_text(const pugi::xml_node& item, std::string& out) {
  for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const std::string_view name = local_name(n);
    if (name == "t") append_unescaped(out, n.child_value());
    else if (name == "r") append_item_text(n, out);
  }
}

// ---- relationships ----

std::string folder_of(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
  const size_t slash = part.rfind('/');
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + name + ".rels";
}

// A relationship target resolved against the folder of its source part.
std::string resolve(const std::string& source, std::string_view target) {
  std::string joined = !target.empty() && target[0] == '/' ? std::string(target.substr(1)) : folder_of(source) + std::string(target);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // resolved part name
};

std::vector<Relationship> read_rels(const std::filesystem::path& path, const ZipArchive& zip, const std::string& part) {
  std::vector<Relationship> rels;
  const auto doc = parse_part(path, zip, rels_of(part), false);
  if (!doc) return rels;
  for_each_child(child(doc->doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    if (std::string_view(attribute(r, "TargetMode").value()) == "External") return;
    rels.push_back({attribute(r, "Id").value(), attribute(r, "Type").value(), resolve(part, attribute(r, "Target").value())});
  });
  return rels;
}

bool type_is(const Relationship& r, std::string_view last) {
  const std::string_view t = r.type;
  return t.size() > last.size() && t.substr(t.size() - last.size()) == last && t[t.size() - last.size() - 1] == '/';
}

// ---- number formats ----

bool builtin_date_format(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A format code shows a date or time when it has y, m, d, h or s outside
// quoted texts, bracketed sections and escaped characters.
bool date_format_code(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '[') {
      const size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else {
      const char l = static_cast<char>(c | 0x20);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

std::vector<bool> read_date_styles(const XmlPart* styles) {
  std::vector<bool> dated;
  if (!styles) return dated;
  const pugi::xml_node root = child(styles->doc, "styleSheet");
  std::map<int, bool> custom;
  for_each_child(child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& f) {
    custom[attribute(f, "numFmtId").as_int(-1)] = date_format_code(attribute(f, "formatCode").value());
  });
  for_each_child(child(root, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
    const int id = attribute(xf, "numFmtId").as_int(0);
    const auto it = custom.find(id);
    dated.push_back(it != custom.end() ? it->second : builtin_date_format(id));
  });
  return dated;
}

// ---- cells ----

enum class RawType : uint8_t { none, number, text, boolean, error, datetime };

struct RawCell {
  uint32_t row = 0;  // 1-based
  uint32_t col = 0;  // 0-based
  RawType type = RawType::none;
  bool flag = false;  // boolean value
  double number = 0;
  int64_t nanos = 0;  // datetime
  std::string_view text;
};

// A serial day number as a date-and-time, to the nearest millisecond (the
// precision the stored numbers carry).
std::optional<table::DateTime> serial_to_datetime(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 3'000'000) return std::nullopt;
  // 1900 system: serials 1..59 lie before the phantom 1900-02-29; below 1 is a time of day on 1899-12-30.
  const table::CivilDate base = date1904                        ? table::CivilDate{1904, 1, 1}
                         : serial >= 1 && serial < 60 ? table::CivilDate{1899, 12, 31}
                                                      : table::CivilDate{1899, 12, 30};
  const double millis = std::round(serial * 86'400'000.0) +
                        static_cast<double>(table::date_from_civil(base).days) * 86'400'000.0;
  if (std::fabs(millis) >= 9.2e12) return std::nullopt;
  return table::DateTime{static_cast<int64_t>(millis) * 1'000'000};
}

// ISO 8601 text of a "d" cell: YYYY-MM-DD[THH:MM:SS[.fff...]].
std::optional<table::DateTime> parse_iso(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  int64_t frac = 0;
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return ec == std::errc() && p == s.data() + pos + len;
  };
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1678 || y > 2261) return std::nullopt;
  if (s.size() > 10) {
    if (s[10] != 'T' || !num(11, 2, h) || s.size() < 19 || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
        !num(17, 2, se))
      return std::nullopt;
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      int digits = 0;
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (digits < 9) frac = frac * 10 + (s[i] - '0'), ++digits;
      for (; digits < 9; ++digits) frac *= 10;
    }
    if (i < s.size() && s.substr(i) != "Z") return std::nullopt;
  }
  return table::make_datetime(table::date_from_civil({y, mo, d}), table::time_from_civil({h, mi, se, frac}));
}

// "B12" -> column 1, row 12; false when malformed or beyond a worksheet.
bool parse_ref(std::string_view ref, uint32_t& col, uint32_t& row) {
  size_t i = 0;
  uint32_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4) c = c * 26 + static_cast<uint32_t>(ref[i++] - 'A' + 1);
  if (i == 0 || c > kMaxCol) return false;
  uint32_t r = 0;
  auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (ec != std::errc() || p != ref.data() + ref.size() || r == 0 || r > kMaxRow) return false;
  col = c - 1;
  row = r;
  return true;
}

struct SheetCells {
  std::vector<RawCell> cells;
  std::deque<std::string> texts;  // joined rich texts the cells point into
};

class SheetReader {
 public:
  SheetReader(const std::filesystem::path& path, const std::vector<std::string>& shared, const std::vector<bool>& dated,
              bool date1904)
      : path_(path), shared_(shared), dated_(dated), date1904_(date1904) {}

  void read(const pugi::xml_node& worksheet, SheetCells& out) {
    const pugi::xml_node data = child(worksheet, "sheetData");
    uint32_t row = 0;
    for_each_child(data, "row", [&](const pugi::xml_node& r) {
      const pugi::xml_attribute ra = attribute(r, "r");
      if (ra) {
        const unsigned long long n = ra.as_ullong(0);
        if (n == 0 || n > kMaxRow) fail(path_, "a row number is out of range: " + std::string(ra.value()));
        row = static_cast<uint32_t>(n);
      } else {
        if (++row > kMaxRow) fail(path_, "the sheet has more rows than a worksheet holds");
      }
      uint32_t next_col = 0;
      for_each_child(r, "c", [&](const pugi::xml_node& c) {
        const pugi::xml_attribute ref = attribute(c, "r");
        uint32_t col = next_col;
        uint32_t cell_row = row;
        if (ref && !parse_ref(ref.value(), col, cell_row))
          fail(path_, "a cell reference is malformed: " + std::string(ref.value()).substr(0, 40));
        if (col >= kMaxCol) fail(path_, "a row has more cells than a worksheet holds");
        next_col = col + 1;
        if (out.cells.size() >= kLimits.cells)
          fail(path_, "the sheet holds more than " + std::to_string(kLimits.cells) + " cells");
        RawCell cell = read_cell(c, out);
        cell.row = cell_row;
        cell.col = col;
        if (cell.type != RawType::none) out.cells.push_back(cell);
      });
    });
  }

 private:
  RawCell read_cell(const pugi::xml_node& c, SheetCells& out) {
    RawCell cell;
    const std::string_view t = attribute(c, "t").value();
    const pugi::xml_node v = child(c, "v");
    const std::string_view value = v.child_value();
    if (t == "inlineStr") {
      std::string& text = out.texts.emplace_back();
      append_item_text(child(c, "is"), text);
      cell.type = RawType::text;
      cell.text = text;
    } else if (t == "s") {
      if (!v) return cell;
      const unsigned long long index = v.text().as_ullong(~0ull);
      if (index >= shared_.size()) fail(path_, "a cell refers to a shared string that does not exist");
      cell.type = RawType::text;
      cell.text = shared_[index];
    } else if (t == "str") {
      if (!v) return cell;
      cell.type = RawType::text;
      cell.text = value;
    } else if (t == "b") {
      if (!v) return cell;
      cell.type = RawType::boolean;
      cell.flag = value != "0";
    } else if (t == "e") {
      cell.type = RawType::error;
    } else if (t == "d") {
      if (!v) return cell;
      if (auto dt = parse_iso(value)) {
        cell.type = RawType::datetime;
        cell.nanos = dt->nanos;
      } else {
        cell.type = RawType::text;
        cell.text = value;
      }
    } else {
      if (!v || value.empty()) return cell;
      double number = 0;
      const char* end = value.data() + value.size();
      auto [p, ec] = std::from_chars(value.data(), end, number);
      if (ec != std::errc() || p != end) fail(path_, "a cell holds an unreadable number: " + std::string(value.substr(0, 40)));
      const unsigned long long style = attribute(c, "s").as_ullong(0);
      if (style < dated_.size() && dated_[style]) {
        if (auto dt = serial_to_datetime(number, date1904_)) {
          cell.type = RawType::datetime;
          cell.nanos = dt->nanos;
          return cell;
        }
      }
      cell.type = RawType::number;
      cell.number = number;
    }
    if (cell.type == RawType::text && cell.text.empty()) cell.type = RawType::none;
    return cell;
  }

  const std::filesystem::path& path_;
  const std::vector<std::string>& shared_;
  const std::vector<bool>& dated_;
  bool date1904_;
};

std::vector<std::string> read_shared_strings(const std::filesystem::path& path, const XmlPart* part) {
  std::vector<std::string> strings;
  if (!part) return strings;
  uint64_t bytes = 0;
  for_each_child(child(part->doc, "sst"), "si", [&](const pugi::xml_node& si) {
    if (strings.size() >= kLimits.shared_strings)
      fail(path, "the shared-string table holds more than " + std::to_string(kLimits.shared_strings) + " entries");
    std::string& s = strings.emplace_back();
    append_item_text(si, s);
    bytes += s.size();
    if (bytes > kLimits.shared_bytes) fail(path, "the shared-string table is too large");
  });
  return strings;
}

// ---- from cells to a table ----

bool whole(double v) { return std::floor(v) == v && std::fabs(v) < 9.2e18; }

// A text that reads as a number: optional sign, digits with an optional
// point, optional exponent. Whole texts without point or exponent that fit
// 64 bits become whole numbers.
struct ParsedNumber {
  bool ok = false;
  bool integer = false;
  int64_t i = 0;
  double d = 0;
};

ParsedNumber parse_number(std::string_view s) {
  ParsedNumber out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  bool plain = true;
  if (i < s.size() && s[i] == '.') {
    plain = false;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  }
  if (digits == 0) return out;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return out;
  }
  if (i != s.size()) return out;
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (plain) {
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), out.i);
    if (ec == std::errc() && p == body.data() + body.size()) {
      out.ok = out.integer = true;
      return out;
    }
  }
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), out.d);
  out.ok = (ec == std::errc() || ec == std::errc::result_out_of_range) && p == body.data() + body.size();
  return out;
}

std::string header_name(const RawCell* cell, size_t position) {
  std::string name;
  if (cell) {
    switch (cell->type) {
      case RawType::text: name = cell->text; break;
      case RawType::number:
        if (whole(cell->number)) table::append_integer(name, static_cast<int64_t>(cell->number));
        else table::append_floating(name, cell->number);
        break;
      case RawType::boolean: name = cell->flag ? "True" : "False"; break;
      case RawType::datetime: table::append_datetime(name, table::DateTime{cell->nanos}, 0); break;
      case RawType::none:
      case RawType::error: break;
    }
  }
  if (name.empty()) name = "Unnamed: " + std::to_string(position);
  return name;
}

// A repeated name gets ".1", ".2", ... skipping names already taken.
void number_repeated_names(std::vector<std::string>& names) {
  std::map<std::string, size_t> counts;
  for (std::string& name : names) {
    std::string col = name;
    size_t count = counts[col];
    while (count > 0) {
      counts[col] = count + 1;
      col += "." + std::to_string(count);
      count = counts[col];
    }
    counts[col] = count + 1;
    name = std::move(col);
  }
}

table::Column build_column(std::string name, std::vector<const RawCell*>& cells) {
  // Markers first: they make text cells missing.
  bool any_text = false;
  bool all_texts_numeric = true;
  bool all_yes_no = true;
  bool any_value = false;
  bool any_yes_no_text = false;
  for (const RawCell*& c : cells) {
    if (!c) continue;
    if (c->type == RawType::error || (c->type == RawType::text && one_of(kMissingMarkers, c->text))) {
      c = nullptr;
      continue;
    }
    any_value = true;
    if (c->type == RawType::text) {
      any_text = true;
      if (all_texts_numeric && !parse_number(c->text).ok) all_texts_numeric = false;
      const bool yes_no = one_of(kTrueTexts, c->text) || one_of(kFalseTexts, c->text);
      any_yes_no_text |= yes_no;
      if (!yes_no) all_yes_no = false;
    } else if (c->type != RawType::boolean) {
      all_yes_no = false;
    }
  }
  const bool numeric_texts = any_text && all_texts_numeric;
  const bool yes_no_texts = any_value && all_yes_no && any_yes_no_text;

  table::ColumnBuilder b(std::move(name));
  b.reserve(cells.size());
  for (const RawCell* c : cells) {
    if (!c) {
      b.append_missing();
      continue;
    }
    switch (c->type) {
      case RawType::number:
        if (whole(c->number)) b.append_integer(static_cast<int64_t>(c->number));
        else b.append_floating(c->number);
        break;
      case RawType::boolean: b.append_boolean(c->flag); break;
      case RawType::datetime: b.append_datetime(table::DateTime{c->nanos}); break;
      case RawType::text:
        if (numeric_texts) {
          const ParsedNumber n = parse_number(c->text);
          if (n.integer) b.append_integer(n.i);
          else b.append_floating(n.d);
        } else if (yes_no_texts) {
          b.append_boolean(one_of(kTrueTexts, c->text));
        } else {
          b.append_text(c->text);
        }
        break;
      case RawType::none:
      case RawType::error: b.append_missing(); break;
    }
  }
  return std::move(b).finish();
}

table::ResultTable build_table(const std::filesystem::path& path, std::vector<RawCell>& cells) {
  uint32_t last_row = 0;
  uint32_t ncols = 0;
  for (const RawCell& c : cells) {
    last_row = std::max(last_row, c.row);
    ncols = std::max(ncols, c.col + 1);
  }
  if (last_row == 0) return table::ResultTable({}, {});
  if (static_cast<uint64_t>(last_row) * ncols > kLimits.cells)
    fail(path, "the sheet spans " + std::to_string(last_row) + " rows and " + std::to_string(ncols) +
                   " columns, more cells than " + std::to_string(kLimits.cells));
  std::stable_sort(cells.begin(), cells.end(),
                   [](const RawCell& a, const RawCell& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  const size_t nrows = last_row - 1;
  std::vector<table::Column> columns;
  std::vector<std::string> names;
  std::vector<std::vector<const RawCell*>> data;
  size_t at = 0;
  for (uint32_t col = 0; col < ncols; ++col) {
    std::vector<const RawCell*> column(nrows, nullptr);
    const RawCell* header = nullptr;
    for (; at < cells.size() && cells[at].col == col; ++at) {
      const RawCell& c = cells[at];
      if (c.row == 1) header = &c;
      else column[c.row - 2] = &c;  // a later duplicate replaces an earlier one
    }
    names.push_back(header_name(header, col));
    data.push_back(std::move(column));
  }
  number_repeated_names(names);
  for (uint32_t col = 0; col < ncols; ++col) {
    columns.push_back(build_column(std::move(names[col]), data[col]));
    data[col] = {};
  }
  return table::ResultTable(std::move(columns), table::sequential_rownumbers(nrows));
}

}  // namespace

table::ResultTable read_workbook_sheet(const std::filesystem::path& path, std::string_view sheetname) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) fail(path, "no such file");
  const ZipArchive zip(path);

  std::string workbook_part = "xl/workbook.xml";
  for (const Relationship& r : read_rels(path, zip, ""))
    if (type_is(r, "officeDocument")) workbook_part = r.target;
  const auto workbook = parse_part(path, zip, workbook_part, true);
  const pugi::xml_node wb = child(workbook->doc, "workbook");
  if (!wb) fail(path, workbook_part + " is not a workbook");
  const std::string_view date1904_attr = attribute(child(wb, "workbookPr"), "date1904").value();
  const bool date1904 = date1904_attr == "1" || date1904_attr == "true";

  std::string rid;
  bool found = false;
  for_each_child(child(wb, "sheets"), "sheet", [&](const pugi::xml_node& s) {
    if (!found && std::string_view(attribute(s, "name").value()) == sheetname) {
      rid = attribute(s, "id").value();
      found = true;
    }
  });
  if (!found) fail(path, "the workbook has no sheet named " + std::string(sheetname));

  const std::vector<Relationship> rels = read_rels(path, zip, workbook_part);
  std::string sheet_part, shared_part, styles_part;
  for (const Relationship& r : rels) {
    if (r.id == rid) sheet_part = r.target;
    if (type_is(r, "sharedStrings")) shared_part = r.target;
    if (type_is(r, "styles")) styles_part = r.target;
  }
  if (sheet_part.empty()) fail(path, "the sheet " + std::string(sheetname) + " has no part in the workbook");

  std::vector<std::string> shared;
  if (!shared_part.empty()) shared = read_shared_strings(path, parse_part(path, zip, shared_part, false).get());
  std::vector<bool> dated;
  if (!styles_part.empty()) dated = read_date_styles(parse_part(path, zip, styles_part, false).get());

  const auto sheet_xml = parse_part(path, zip, sheet_part, true);
  const pugi::xml_node worksheet = child(sheet_xml->doc, "worksheet");
  if (!worksheet) fail(path, sheet_part + " is not a worksheet");
  SheetCells sheet;
  SheetReader(path, shared, dated, date1904).read(worksheet, sheet);
  return build_table(path, sheet.cells);
}

}  // namespace quarrow::readers
