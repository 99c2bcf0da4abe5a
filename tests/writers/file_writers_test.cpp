// The CSV, tab, XML and JSON writers: exact bytes against golden files,
// standard parsers reading them back, and the failure paths.
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "base/failure.h"
#include "base/platform.h"
#include "base/windows_api.h"
#include "support/file_fixtures.h"
#include "table/column_builder.h"
#include "writers/file_writers.h"

namespace quarrow::writers {
namespace {

using file_fixtures::golden_dir;
using file_fixtures::write_file;
using file_fixtures::read_file;
using file_fixtures::run_python;

// One row of the table that two tests share: the golden test compares the bytes of each output,
// and the parser test hands the same output to Python. The file name does three jobs, as the
// scratch file, as the golden file and as the key the Python script receives, so renaming a case
// touches all of them.
struct GoldenCase {
  const char* file;
  std::function<void(const table::ResultTable&, const std::filesystem::path&)> write;
  // True for the CSV and tab cases. The golden test leaves these out on Windows; the parser test
  // runs them everywhere.
  bool delimited;
};

// The separator stays at the default of DelimitedOptions. An empty escape means that no escape
// character is set, which matters for Quoting::none: a field that needs one then makes the write
// fail.
DelimitedOptions csv(Quoting q, std::optional<char> escape = std::nullopt, bool rownumbers = true) {
  DelimitedOptions o;
  o.quoting = q;
  o.escapechar = escape;
  o.rownumbers = rownumbers;
  return o;
}

DelimitedOptions tab() {
  DelimitedOptions o;
  o.separator = '\t';
  return o;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. The lambdas capture nothing. The none.csv case passes a backslash because the
// sample table has a field that cannot be written without quotes or an escape.
const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases{
      {"minimal.csv", [](auto& t, auto& p) { write_delimited_file(t, p, csv(Quoting::minimal)); }, true},
      {"all.csv", [](auto& t, auto& p) { write_delimited_file(t, p, csv(Quoting::all)); }, true},
      {"nonnumeric.csv", [](auto& t, auto& p) { write_delimited_file(t, p, csv(Quoting::nonnumeric)); }, true},
      {"none.csv", [](auto& t, auto& p) { write_delimited_file(t, p, csv(Quoting::none, '\\')); }, true},
      {"views.csv", [](auto& t, auto& p) { write_delimited_file(t, p, csv(Quoting::minimal, {}, false)); }, true},
      {"tab.txt", [](auto& t, auto& p) { write_delimited_file(t, p, tab()); }, true},
      {"sample.xml", [](auto& t, auto& p) { write_xml_file(t, p); }, false},
      {"sample.json", [](auto& t, auto& p) { write_json_file(t, p); }, false},
  };
  return cases;
}

class FileWriters : public file_fixtures::ScratchFolderTest {};

// Every writer and mode against its expected bytes. QUARROW_UPDATE_GOLDEN=1
// rewrites the expected files (then read them through before committing).
TEST_F(FileWriters, WriteTheGoldenBytes) {
  const table::ResultTable table = file_fixtures::sample_table();
  // Only the presence of the variable counts, not its value: setting it to 0 also rewrites the
  // files.
  const bool update = std::getenv("QUARROW_UPDATE_GOLDEN") != nullptr;
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.file);
#ifdef _WIN32
    if (c.delimited) continue;  // record ends differ there
#endif
    const auto out = file(c.file);
    c.write(table, out);
    // The copy comes before the comparison, so an updating run compares a file with its own copy
    // and proves nothing about the bytes. Cases skipped above are not rewritten either, so on
    // Windows only the XML and JSON files are renewed.
    if (update) std::filesystem::copy_file(out, golden_dir() / c.file, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(read_file(out), read_file(golden_dir() / c.file));
  }
}

TEST_F(FileWriters, StandardParsersReadBackTheSample) {
  const table::ResultTable table = file_fixtures::sample_table();
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.file);
    const auto out = file(c.file);
    c.write(table, out);
    std::string output;
    // The script's exit code is the verdict, and its output is shown only when that is not 0.
    EXPECT_EQ(run_python("writers/check_files.py", {c.file, base::utf8_of(out)}, output), 0) << output;
  }
}

// Without rows the header record remains, led by the empty name of the row number column.
// Nonnumeric mode quotes that empty name too, as it is text. XML shrinks to a self-closed root
// element, and JSON to an empty array with no line end.
TEST_F(FileWriters, TablesWithoutRows) {
  const table::ResultTable table = file_fixtures::empty_table();
  write_delimited_file(table, file("e.csv"), csv(Quoting::minimal));
  write_delimited_file(table, file("e.txt"), csv(Quoting::nonnumeric));
  write_xml_file(table, file("e.xml"));
  write_json_file(table, file("e.json"));
#ifndef _WIN32
  EXPECT_EQ(read_file(file("e.csv")), ",id,text\n");
  EXPECT_EQ(read_file(file("e.txt")), "\"\",\"id\",\"text\"\n");
#endif
  EXPECT_EQ(read_file(file("e.xml")), "<?xml version='1.0' encoding='utf-8'?>\n<data/>\n");
  EXPECT_EQ(read_file(file("e.json")), "[]");
}

// A missing value alone in its record would give a blank line, which a CSV reader can take for no
// record at all. The writer puts an empty quoted pair there instead, so two rows stay two records.
TEST_F(FileWriters, OneColumnWithoutRowNumbersQuotesAnEmptyRecord) {
  table::ColumnBuilder b("only");
  b.append_missing();
  b.append_text("x");
  std::vector<table::Column> cols;
  // The columns are moved in one by one because a braced initializer list would have to copy them.
  cols.push_back(std::move(b).finish());
  const table::ResultTable table(std::move(cols), {0, 1});
  write_delimited_file(table, file("one.csv"), csv(Quoting::minimal, {}, false));
#ifndef _WIN32
  EXPECT_EQ(read_file(file("one.csv")), "only\n\"\"\nx\n");
#endif
}

// One format holds for the whole column, set by the value that needs the most detail. If all are
// midnight, only dates appear; one value with seconds adds the time to every row. Fractions grow
// in groups of three digits: 500,000,000 ns gives .500, 1,000 ns gives .000001 and 7 ns gives
// .000000007, and the other rows are padded with zeros to the same width.
TEST_F(FileWriters, DateTimeColumnsTakeTheFewestFractionDigitsOfTheColumn) {
  struct Case {
    std::vector<table::DateTime> values;
    const char* expected;
  };
  using file_fixtures::at;
  const std::vector<Case> cases{
      {{at(2024, 1, 31), at(2024, 2, 1)}, ",t\n0,2024-01-31\n1,2024-02-01\n"},
      {{at(2024, 1, 31), at(2024, 2, 1, 0, 0, 1)}, ",t\n0,2024-01-31 00:00:00\n1,2024-02-01 00:00:01\n"},
      {{at(2024, 1, 31), at(2024, 2, 1, 10, 0, 0, 500'000'000)},
       ",t\n0,2024-01-31 00:00:00.000\n1,2024-02-01 10:00:00.500\n"},
      {{at(2024, 1, 31, 0, 0, 0, 1'000), at(2024, 2, 1, 10)},
       ",t\n0,2024-01-31 00:00:00.000001\n1,2024-02-01 10:00:00.000000\n"},
      {{at(2024, 1, 31, 0, 0, 0, 7), at(2024, 2, 1, 10, 0, 0, 500'000'000)},
       ",t\n0,2024-01-31 00:00:00.000000007\n1,2024-02-01 10:00:00.500000000\n"},
  };
  for (const Case& c : cases) {
    table::ColumnBuilder b("t");
    for (table::DateTime v : c.values) b.append_datetime(v);
    std::vector<table::Column> cols;
    cols.push_back(std::move(b).finish());
    write_delimited_file(table::ResultTable(std::move(cols), table::sequential_rownumbers(c.values.size())), file("t.csv"),
                         csv(Quoting::minimal));
#ifndef _WIN32
    EXPECT_EQ(read_file(file("t.csv")), c.expected);
#endif
  }
}

TEST_F(FileWriters, QuotingNoneWithoutEscapeCharacterRefusesAFieldThatNeedsOne) {
  EXPECT_THROW(write_delimited_file(file_fixtures::sample_table(), file("x.csv"), csv(Quoting::none)), Failure);
  // The refusal must leave neither a partial output nor a temporary file in the folder.
  EXPECT_TRUE(listing().empty());
}

// Builds a table of one row, numbered 0. Written with row numbers its records have two fields,
// without them only one, which is how a single table reaches both record writers.
table::ResultTable one_text_column(const std::string& name, const std::string& value) {
  table::ColumnBuilder b(name);
  b.append_text(value);
  std::vector<table::Column> cols;
  cols.push_back(std::move(b).finish());
  return table::ResultTable(std::move(cols), {0});
}

// A text field in each quoting mode, written by the record writer of
// many-field records and by that of one-field records, short and long: longer
// than the fast writer's window, and longer than the output buffer with a
// quote pair on the seam of the pieces it is written in.
TEST_F(FileWriters, BothRecordWritersQuoteEveryFieldAlike) {
  // Works out the expected quoted form apart from the writer: each inner quote is doubled and the
  // whole is wrapped, so a"b becomes "a""b".
  const auto quoted = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  // The only character that calls for quoting is the last one, after 40,000 plain bytes, so a
  // decision made from the start of the field alone would be wrong.
  const std::string window = std::string(40'000, 'w') + ",";
  // The two quotes sit at offsets 524,287 and 524,288, on either side of the 2^19 boundary. The
  // closing line feed is what needs the escape in none mode.
  const std::string buffer = std::string((1 << 19) - 1, 'b') + "\"\"" + std::string(600'000, 'c') + "\n";
  struct Case {
    std::string text;
    std::string minimal, all, none;  // nonnumeric quotes every text as all does
  };
  // With a backslash as escape, none mode escapes the comma, both line end characters and the
  // backslash itself, but leaves quotes and tabs bare. Minimal mode quotes for a comma, a quote or
  // a line end, not for a backslash or tab.
  const std::vector<Case> cases{
      {"plain", "plain", "\"plain\"", "plain"},
      {"", "", "\"\"", ""},
      {"a,b", "\"a,b\"", "\"a,b\"", "a\\,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"two\nlines\r", "\"two\nlines\r\"", "\"two\nlines\r\"", "two\\\nlines\\\r"},
      {"back\\slash\ttab", "back\\slash\ttab", "\"back\\slash\ttab\"", "back\\\\slash\ttab"},
      {window, quoted(window), quoted(window), std::string(40'000, 'w') + "\\,"},
      {buffer, quoted(buffer), quoted(buffer), std::string((1 << 19) - 1, 'b') + "\"\"" + std::string(600'000, 'c') + "\\\n"},
  };
  // Pairs each mode with the member of Case that holds its expected text.
  const std::pair<Quoting, std::string Case::*> modes[] = {
      {Quoting::minimal, &Case::minimal}, {Quoting::all, &Case::all},
      {Quoting::nonnumeric, &Case::all}, {Quoting::none, &Case::none}};
  const auto record = [&](const std::string& text, const DelimitedOptions& options) {
    write_delimited_file(one_text_column("t", text), file("q.csv"), options);
    const std::string written = read_file(file("q.csv"));
    // Cuts off the header at the first line feed. The column name t has none, so line feeds inside
    // the field under test stay in the result.
    return written.substr(written.find('\n') + 1);
  };
  for (const Case& c : cases) {
    for (const auto& [quoting, expected] : modes) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(quoting) << ", " << c.text.size() << " bytes: "
                                      << c.text.substr(0, 20));
      const std::string field = c.*expected;
      // The row number is quoted in all mode only; nonnumeric leaves it bare because it is a
      // number.
      const std::string number = quoting == Quoting::all ? "\"0\"" : "0";
#ifndef _WIN32
      EXPECT_EQ(record(c.text, csv(quoting, '\\')), number + "," + field + "\n");
      // Minimal mode writes an empty text as nothing beside a row number, but as a quoted pair
      // when it is the whole record. None mode has no quotes to use, so there the expected record
      // is just a line end.
      const bool empty_alone = quoting == Quoting::minimal && c.text.empty();
      EXPECT_EQ(record(c.text, csv(quoting, '\\', false)), (empty_alone ? "\"\"" : field) + "\n");
#endif
    }
  }
}

// Column A occurs twice: its element keeps the first position but carries "last". The row number 5
// appears as level_0, since the table has a column of its own called index, which keeps that name.
TEST_F(FileWriters, XmlRepeatedNameHoldsTheLastValueAtTheFirstPlace) {
  std::vector<table::Column> cols;
  // The first element spells out std::pair so that the type of the list can be deduced; the bare
  // braces after it then convert to the same type.
  for (auto [name, value] : {std::pair{"A", "first"}, {"B", "b"}, {"A", "last"}}) {
    table::ColumnBuilder b(name);
    b.append_text(value);
    cols.push_back(std::move(b).finish());
  }
  {
    table::ColumnBuilder b("index");
    b.append_integer(9);
    cols.push_back(std::move(b).finish());
  }
  write_xml_file(table::ResultTable(std::move(cols), {5}), file("r.xml"));
  EXPECT_EQ(read_file(file("r.xml")),
            "<?xml version='1.0' encoding='utf-8'?>\n<data>\n  <row>\n    <level_0>5</level_0>\n"
            "    <A>last</A>\n    <B>b</B>\n    <index>9</index>\n  </row>\n</data>\n");
}

// A failed write leaves the earlier file as it was and nothing else behind.
TEST_F(FileWriters, AFailedWriteLeavesTheEarlierFileUntouched) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> write;
  };
  // Column names become XML element names, so the first four cases fail on the name and the next
  // two on the value. In the UTF-8 case a lead byte is followed by a plain parenthesis. JSON
  // refuses a repeated name, where XML keeps the last value.
  const std::vector<Case> cases{
      {"xml name with a space", [](auto& p) { write_xml_file(one_text_column("a b", "x"), p); }},
      {"xml name starting with a digit", [](auto& p) { write_xml_file(one_text_column("1st", "x"), p); }},
      {"xml name with a colon", [](auto& p) { write_xml_file(one_text_column("a:b", "x"), p); }},
      {"xml empty name", [](auto& p) { write_xml_file(one_text_column("", "x"), p); }},
      {"xml control character", [](auto& p) { write_xml_file(one_text_column("a", "bell\x07"), p); }},
      {"xml broken UTF-8", [](auto& p) { write_xml_file(one_text_column("a", "\xc3("), p); }},
      {"json repeated name",
       [](auto& p) {
         std::vector<table::Column> cols;
         for (int i = 0; i < 2; ++i) {
           table::ColumnBuilder b("a");
           b.append_text("x");
           cols.push_back(std::move(b).finish());
         }
         write_json_file(table::ResultTable(std::move(cols), {0}), p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so damage done by one case cannot hide or cause a failure in the
    // next.
    write_file(file("out.dat"), "earlier");
    EXPECT_THROW(c.write(file("out.dat")), Failure);
    EXPECT_EQ(read_file(file("out.dat")), "earlier");
    // The exact listing also catches a temporary file left beside the output.
    EXPECT_EQ(listing(), std::vector<std::string>{"out.dat"});
  }
}

TEST_F(FileWriters, AMissingFolderFailsWithTheSystemText) {
  // The exception is caught by hand because the message itself is checked: it must name the target
  // file and carry the system's reason.
  try {
    write_json_file(file_fixtures::sample_table(), file("no/such/folder/x.json"));
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("x.json"), std::string::npos) << f.what();
#ifdef _WIN32
    const std::string system_text = base::windows_error_text(3);  // ERROR_PATH_NOT_FOUND
#else
    const std::string system_text = "No such file or directory";
#endif
    EXPECT_NE(std::string(f.what()).find(system_text), std::string::npos) << f.what();
  }
}

TEST_F(FileWriters, AWriteReplacesAnEarlierFile) {
  // The earlier file is far longer than the two bytes that replace it, so any remainder of the old
  // content would show.
  write_file(file("t.json"), std::string(100'000, 'x'));
  write_json_file(file_fixtures::empty_table(), file("t.json"));
  EXPECT_EQ(read_file(file("t.json")), "[]");
  EXPECT_EQ(listing(), std::vector<std::string>{"t.json"});
}

// Every writer tells its progress while it writes: increasing row counts,
// in steps of 16,384, all below the table's rows. The workbook counts the
// rows of all its sheets.
TEST_F(FileWriters, WritersTellTheirProgress) {
  table::ColumnBuilder id("id"), name("name");
  // With 40,000 rows the multiples of 16,384 below the end are 16,384 and 32,768; the next,
  // 49,152, is past it. The workbook writes the table twice, 80,000 rows in all, so it reaches
  // 65,536, and its third report falls in the second sheet.
  for (int64_t i = 0; i < 40'000; ++i) {
    id.append_integer(i);
    name.append_text("row " + std::to_string(i));
  }
  std::vector<table::Column> cols;
  cols.push_back(std::move(id).finish());
  cols.push_back(std::move(name).finish());
  const table::ResultTable table(std::move(cols), table::sequential_rownumbers(40'000));

  struct Case {
    const char* file;
    std::function<void(const std::filesystem::path&, const table::RowProgress&)> write;
    std::vector<size_t> want;
  };
  // The lambdas refer to the table, and the workbook sheets point to it, so it has to outlive this
  // list.
  const std::vector<Case> cases{
      {"t.csv", [&](auto& p, auto& n) { write_delimited_file(table, p, csv(Quoting::minimal), n); }, {16384, 32768}},
      {"t.txt", [&](auto& p, auto& n) { write_delimited_file(table, p, csv(Quoting::all), n); }, {16384, 32768}},
      {"t.xml", [&](auto& p, auto& n) { write_xml_file(table, p, n); }, {16384, 32768}},
      {"t.json", [&](auto& p, auto& n) { write_json_file(table, p, n); }, {16384, 32768}},
      {"t.xlsx", [&](auto& p, auto& n) { write_workbook(p, {{"a", &table}, {"b", &table}}, true, n); },
       {16384, 32768, 49152, 65536}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> seen;
    c.write(file(c.file), [&](size_t rows) { seen.push_back(rows); });
    // Comparing the whole list also fixes the order and rules out an extra report at the end of
    // the table.
    EXPECT_EQ(seen, c.want) << c.file;
    EXPECT_TRUE(std::filesystem::exists(file(c.file))) << c.file;
  }
}

}  // namespace
}  // namespace quarrow::writers
