// The workbook reader: its reading rules on workbooks written by openpyxl
// and by hand, and hostile or broken files.
#include <gtest/gtest.h>

#include <functional>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/workbook_reader.h"
#include "support/file_fixtures.h"
#include "support/scratch_folder.h"
#include "table/cell_text.h"

namespace quarrow::readers {
namespace {

// A cell as a short text: i:7, f:1.5, b:1, t:abc, d:2024-01-31 10:20:30, or - when missing.
std::string show(const table::Cell& c) {
  // The append functions add to the end of this string, so the prefix goes in first and the value
  // follows it.
  std::string s;
  switch (c.type) {
    case table::CellType::missing: return "-";
    case table::CellType::integer: s = "i:"; table::append_integer(s, c.integer); return s;
    case table::CellType::floating: s = "f:"; table::append_floating(s, c.floating); return s;
    case table::CellType::boolean: return c.boolean ? "b:1" : "b:0";
    case table::CellType::text: return "t:" + std::string(c.text);
    // The 3 asks for three digits of the second's fraction, so the tests below expect 10:20:30.000
    // and would see a stray millisecond.
    case table::CellType::datetime: s = "d:"; table::append_datetime(s, c.datetime, 3); return s;
    // A type not named above shows as ?, which no expected text here matches.
    default: return "?";
  }
}

// One column from the first row to the last. The prefixes of show keep the type in the comparison,
// so a whole number read as i:1 does not pass for f:1.0.
std::vector<std::string> cells_of(const table::ResultTable& t, size_t col) {
  std::vector<std::string> out;
  // The temporary ColumnReader lives to the end of this statement, and show has copied the cell's
  // text into a string by then.
  for (size_t r = 0; r < t.row_count(); ++r) out.push_back(show(table::ColumnReader(t.columns()[col]).at(r)));
  return out;
}

std::vector<std::string> names_of(const table::ResultTable& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns()) out.push_back(c.name());
  return out;
}

class WorkbookReader : public ::testing::Test {
 protected:
  // The workbooks, made once per test process (CTest runs the cases of this
  // suite side by side, each in a process of its own).
  static void SetUpTestSuite() {
    folder_ = new test_support::ScratchFolder();
    std::string output;
    // The script gets the scratch folder as its argument and writes the workbooks there. A result
    // other than 0 stops the set-up and shows what the script printed.
    ASSERT_EQ(file_fixtures::run_python("readers/make_workbooks.py", {base::utf8_of(folder_->path())}, output), 0)
        << output;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Needs the folder that SetUpTestSuite makes. A Failure of the reader passes through to the
  // caller, which the tests of broken files rely on.
  static table::ResultTable read(const std::string& file, const std::string& sheet) {
    return read_workbook_sheet(*folder_ / file, sheet);
  }
  // Static because gtest makes a new fixture object for each test, while the workbooks are to
  // outlive them until TearDownTestSuite.
  static test_support::ScratchFolder* folder_;
};
test_support::ScratchFolder* WorkbookReader::folder_ = nullptr;

TEST_F(WorkbookReader, HeadersNameBlankAndRepeatedColumns) {
  const table::ResultTable t = read("rules.xlsx", "headers");
  // A blank header is named by its column counted from 0, hence Unnamed: 2. Repeats of Code take
  // .1 and .2, and a name that would clash with one of those takes a further suffix, Code.1.1, so
  // no two columns share a name. Number headers become texts.
  EXPECT_EQ(names_of(t), (std::vector<std::string>{"Code", "Name", "Unnamed: 2", "Code.1", "Code.2", "Code.1.1",
                                                    "2024", "1.5"}));
  EXPECT_EQ(t.row_count(), 1u);
  // Only the name of the blank-headed column is made up; its cell is kept.
  EXPECT_EQ(cells_of(t, 2), std::vector<std::string>{"i:3"});
}

TEST_F(WorkbookReader, MarkersAreMissingValues) {
  const table::ResultTable t = read("rules.xlsx", "markers");
  EXPECT_EQ(cells_of(t, 0), (std::vector<std::string>{"-", "t:x", "-", "-", "-", "-", "-", "-", "-", "-"}));
  // A marker must match the whole text: the space at the end keeps this one a text.
  EXPECT_EQ(cells_of(t, 1)[0], "t:NA ");
}

TEST_F(WorkbookReader, NumericTextsBecomeNumbers) {
  const table::ResultTable t = read("rules.xlsx", "numeric");
  // Kind and cells are checked apart because the cells do not settle the kind: yes/no values, for
  // one, can also sit in a general column.
  struct Expect {
    table::ColumnKind kind;
    std::vector<std::string> cells;
  };
  // One entry per column, in sheet order. A column converts as a whole: abc is no number, so the
  // 001 beside it keeps its zeros as text, and 2.5 makes the 1 beside it the floating 1.0.
  const std::vector<Expect> want{
      {table::ColumnKind::integer, {"i:1", "i:2"}},
      {table::ColumnKind::floating, {"f:1.5", "f:-2000.0"}},
      {table::ColumnKind::general, {"t:001", "t:abc"}},
      {table::ColumnKind::integer, {"i:1", "i:2"}},
      {table::ColumnKind::floating, {"f:1.0", "f:2.5"}},
      {table::ColumnKind::integer, {"i:7", "i:8"}},
  };
  // Fatal, because the loop indexes the table's columns up to the size of want and would run past
  // the end of a narrower table.
  ASSERT_EQ(t.column_count(), want.size());
  for (size_t c = 0; c < want.size(); ++c) {
    SCOPED_TRACE(t.columns()[c].name());
    EXPECT_EQ(t.columns()[c].kind(), want[c].kind);
    EXPECT_EQ(cells_of(t, c), want[c].cells);
  }
}

TEST_F(WorkbookReader, YesNoTextsBecomeYesNoValues) {
  const table::ResultTable t = read("rules.xlsx", "yesno");
  EXPECT_EQ(t.columns()[0].kind(), table::ColumnKind::boolean);
  EXPECT_EQ(cells_of(t, 0), (std::vector<std::string>{"b:1", "b:0", "b:1"}));
  // With a blank the column stays general, holding yes/no values and a missing cell.
  EXPECT_EQ(t.columns()[1].kind(), table::ColumnKind::general);
  // A missing cell does not count against holds_only: row 1 of this column is missing, as the next
  // check shows.
  EXPECT_TRUE(t.columns()[1].holds_only(table::CellType::boolean));
  EXPECT_EQ(cells_of(t, 1), (std::vector<std::string>{"b:1", "-", "b:0"}));
  // The text yes is not taken as a yes/no value, and it keeps the True and False of its column as
  // texts too.
  EXPECT_EQ(cells_of(t, 2), (std::vector<std::string>{"t:yes", "t:True", "t:False"}));
  EXPECT_EQ(t.columns()[3].kind(), table::ColumnKind::boolean);
}

TEST_F(WorkbookReader, DateFormattedNumbersBecomeDateAndTimes) {
  const table::ResultTable t = read("rules.xlsx", "dates");
  EXPECT_EQ(t.columns()[0].kind(), table::ColumnKind::datetime);
  EXPECT_EQ(cells_of(t, 0), std::vector<std::string>{"d:2024-01-31 10:20:30.000"});
  EXPECT_EQ(cells_of(t, 1), std::vector<std::string>{"d:2024-02-29 00:00:00.000"});
  EXPECT_EQ(cells_of(t, 2), std::vector<std::string>{"f:1.25"});
  EXPECT_EQ(cells_of(t, 3), std::vector<std::string>{"i:3"});
  // A time without a date falls on day 0, which is 1899-12-30: 10:30 is the fraction 10.5 / 24 =
  // 0.4375 of that day.
  EXPECT_EQ(cells_of(t, 4), std::vector<std::string>{"d:1899-12-30 10:30:00.000"});
}

TEST_F(WorkbookReader, TrailingEmptyRowsAreDroppedAndInnerOnesKept) {
  const table::ResultTable t = read("rules.xlsx", "gaps");
  EXPECT_EQ(names_of(t), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cells_of(t, 0), (std::vector<std::string>{"f:1.0", "-", "f:3.0"}));  // whole numbers with a blank
  EXPECT_EQ(cells_of(t, 1), (std::vector<std::string>{"t:x", "-", "t:z"}));
  // Rows are numbered from 0 below the header. The blank row keeps its number 1, so the row after
  // it is still 2.
  EXPECT_EQ(t.rownumbers(), (std::vector<int64_t>{0, 1, 2}));
  // The blank decides the kind: without one, whole numbers make an integer column, as in the
  // numeric texts above.
  EXPECT_EQ(t.columns()[0].kind(), table::ColumnKind::floating);
}

TEST_F(WorkbookReader, FindsTheSheetByItsExactName) {
  EXPECT_EQ(names_of(read("rules.xlsx", "Lookup")), std::vector<std::string>{"found"});
  EXPECT_THROW(read("rules.xlsx", "lookup"), Failure);
  // An empty sheet is no failure, unlike a sheet that is not found: it gives a table without
  // columns or rows.
  const table::ResultTable blank = read("rules.xlsx", "blank");
  EXPECT_EQ(blank.column_count(), 0u);
  EXPECT_EQ(blank.row_count(), 0u);
}

TEST_F(WorkbookReader, StoredValuesOfFormulasErrorsAndStrings) {
  // Both workbooks must give the same cells except for the dates, whose day 0 differs and which
  // are checked after the loop.
  for (const char* file : {"raw.xlsx", "raw1904.xlsx"}) {
    SCOPED_TRACE(file);
    const table::ResultTable t = read(file, "s");
    EXPECT_EQ(names_of(t), (std::vector<std::string>{"formula", "text", "plain", "error", "date", "flag"}));
    EXPECT_EQ(cells_of(t, 0), (std::vector<std::string>{"f:2.0", "f:0.5"}));
    EXPECT_EQ(cells_of(t, 1), (std::vector<std::string>{"t:ab", "t:inline"}));
    // The space at the end and the lone carriage return belong to the stored texts and must not be
    // trimmed or turned into a line feed.
    EXPECT_EQ(cells_of(t, 2), (std::vector<std::string>{"t:rich text ", "t:cr\rlf"}));
    EXPECT_EQ(cells_of(t, 3), (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(cells_of(t, 5), (std::vector<std::string>{"b:1", "b:0"}));
  }
  // Day 1 of the 1900 date system is 1 January 1900, so 1.5 is noon of that day. Plain counting
  // from 1899-12-30 would give 1899-12-31, a day too early.
  EXPECT_EQ(cells_of(read("raw.xlsx", "s"), 4),
            (std::vector<std::string>{"d:1899-12-30 00:00:00.000", "d:1900-01-01 12:00:00.000"}));
  // The 1904 system has 1 January 1904 as day 0, so 1.5 is noon of 2 January.
  EXPECT_EQ(cells_of(read("raw1904.xlsx", "s"), 4),
            (std::vector<std::string>{"d:1904-01-01 00:00:00.000", "d:1904-01-02 12:00:00.000"}));
}

// Each file's read fails with "Cannot read workbook {path}: ..." holding `text`.
struct Broken {
  const char* file;
  const char* text;
};

// Calls read for its exception alone. A missing or wrong Failure is noted and the loop goes on to
// the next file; an exception of another type is not caught here and ends the test.
void expect_failures(const std::vector<Broken>& cases, const std::function<void(const std::string&)>& read) {
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      read(c.file);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      const std::string text = f.what();
      EXPECT_TRUE(text.starts_with("Cannot read workbook ")) << text;
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
}

TEST_F(WorkbookReader, BrokenAndHostileFilesFailWithATextNamingTheFault) {
  // Some cases sit one step past a worksheet's limits: row 1048577 follows the last row, 1048576,
  // and XFE is column 24 * 676 + 6 * 26 + 5 = 16385, after the last column, 16384. The table of
  // wide.xlsx would have about 17 thousand million cells, so even one byte each is some eight
  // times the 2048 MB.
  expect_failures(
      {
          {"missing.xlsx", "no such file"},
          {"notzip.xlsx", "Not a zip archive"},
          {"bomb.xlsx", "xl/sharedStrings.xml is larger than 128 MB"},
          {"liar.xlsx", "xl/sharedStrings.xml inflates to more than 128 MB"},
          {"malformed.xlsx", "not well-formed XML"},
          {"doctype.xlsx", "holds a document type declaration"},
          {"wide.xlsx", "needs more than 2048 MB as a table (1048575 rows, 16384 columns"},
          {"badref.xlsx", "cell reference is malformed"},
          {"badnumber.xlsx", "unreadable number"},
          {"badshared.xlsx", "shared string that does not exist"},
          {"nosheetpart.xlsx", "is missing"},
          {"rowsdown.xlsx", "the rows are out of order: row 1 after row 2"},
          {"cellsback.xlsx", "the cells of row 1 are out of order at A1"},
          {"cellrow.xlsx", "the cell A2 lies outside its row 1"},
          {"lastrow.xlsx", "a row number is out of range: 1048577"},
          {"lastcol.xlsx", "cell reference is malformed: XFE1"},
          {"manycells.xlsx", "a row has more cells than a worksheet holds"},
          {"longtext.xlsx", "holds a text longer than 1 MB"},
      },
      [](const std::string& file) { read(file, "s"); });
}

// Nesting as deep as the file allows neither overflows the stack nor passes:
// a sheet or its shared strings fail clearly; the styles, which are read
// without walking their depth, do not matter.
TEST_F(WorkbookReader, DeeplyNestedElementsFailClearly) {
  expect_failures({{"deepshared.xlsx", "xl/sharedStrings.xml nests elements more than 256 levels deep"},
                   {"deepinline.xlsx", "xl/worksheets/sheet2.xml nests elements more than 256 levels deep"}},
                  [](const std::string& file) { read(file, "s"); });
  EXPECT_EQ(names_of(read("deepstyles.xlsx", "s")), std::vector<std::string>{"x"});
}

TEST_F(WorkbookReader, SharedStringsBeyondOneBlock) {
  const table::ResultTable t = read("manyshared.xlsx", "s");
  ASSERT_EQ(t.row_count(), 4u);
  // Each shared string is four digits and 496 times x, 500 characters in all, and the digits tell
  // which string was fetched.
  EXPECT_EQ(t.columns()[0].name(), "0000" + std::string(496, 'x'));
  for (size_t r = 0; r < 4; ++r) {
    // Strings 0000 to 2096 take 2097 * 500 = 1,048,500 characters, just under 1 MB (1,048,576).
    // String 2097 is the first to end beyond it, so the rows test both sides of that point and a
    // string well past it.
    const char* const want[] = {"0000", "2096", "2097", "2999"};
    EXPECT_EQ(table::ColumnReader(t.columns()[0]).text_at(r), want[r] + std::string(496, 'x'));
  }
}

// The sheet streams: its part may be larger than the parts read whole.
TEST_F(WorkbookReader, SheetPartLargerThanThePartCapLoads) {
  const table::ResultTable t = read("bigsheet.xlsx", "s");
  EXPECT_EQ(names_of(t), std::vector<std::string>{"a"});
  // The table is a single cell, so the bulk of the part lies in what the table leaves out.
  EXPECT_EQ(cells_of(t, 0), std::vector<std::string>{"i:7"});
}

}  // namespace
}  // namespace quarrow::readers
