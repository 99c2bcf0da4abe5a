// The workbook writer, checked through openpyxl and through our own reader.
#include <gtest/gtest.h>

#include "base/failure.h"
#include "base/platform.h"
#include "readers/workbook_reader.h"
#include "support/file_fixtures.h"
#include "table/column_builder.h"
#include "writers/file_writers.h"

namespace quarrow::writers {
namespace {

using file_fixtures::read_file;
using file_fixtures::run_python;
using file_fixtures::write_file;

class WorkbookWriter : public file_fixtures::ScratchFolderTest {};

TEST_F(WorkbookWriter, OpenpyxlSeesSheetsStylesFormatsAndValues) {
  const table::ResultTable sample = file_fixtures::sample_table();
  const table::ResultTable empty = file_fixtures::empty_table();
  // An earlier workbook of the path, with other sheets, is replaced whole.
  write_workbook(file("book.xlsx"), {{"Old", &sample}, {"Older", &empty}}, true);
  write_workbook(file("book.xlsx"), {{"Sample", &sample}, {"Empty", &empty}, {"Reduced", &sample}, {"Last", &empty}},
                 true);
  std::string output;
  EXPECT_EQ(run_python("writers/check_files.py", {"workbook", base::utf8_of(file("book.xlsx"))}, output), 0) << output;
  EXPECT_EQ(listing(), std::vector<std::string>{"book.xlsx"});
}

TEST_F(WorkbookWriter, ReadsBackThroughTheReader) {
  const table::ResultTable sample = file_fixtures::sample_table();
  write_workbook(file("v.xlsx"), {{"view", &sample}}, false);
  const table::ResultTable back = readers::read_workbook_sheet(file("v.xlsx"), "view");
  ASSERT_EQ(back.column_count(), sample.column_count());
  ASSERT_EQ(back.row_count(), 3u);
  EXPECT_EQ(back.rownumbers(), (std::vector<int64_t>{0, 1, 2}));
  for (size_t c = 0; c < sample.column_count(); ++c) EXPECT_EQ(back.columns()[c].name(), sample.columns()[c].name());
  const auto& cols = back.columns();
  EXPECT_EQ(cols[0].kind(), table::ColumnKind::integer);
  EXPECT_EQ(cols[1].kind(), table::ColumnKind::floating);  // whole numbers with a blank
  EXPECT_TRUE(cols[1].is_missing(1));
  EXPECT_EQ(cols[2].floating_at(1), 1e-05);
  EXPECT_EQ(cols[4].kind(), table::ColumnKind::boolean);
  EXPECT_EQ(cols[5].kind(), table::ColumnKind::datetime);
  EXPECT_EQ(table::compare(cols[6].datetime_at(0), file_fixtures::at(2024, 1, 31, 10, 20, 30, 123'000'000)), 0);
  EXPECT_EQ(cols[9].at(0).text, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(cols[9].at(2).text, "line\nbreak\r\nback\\slash a/b <&>");
  EXPECT_EQ(cols[10].at(2).text, "plain");
  EXPECT_TRUE(cols[10].is_missing(0));  // the empty text is an empty cell
}

TEST_F(WorkbookWriter, LongTextsAreCutToTheirFirst32767Characters) {
  std::string text;
  for (int i = 0; i < 40'000; ++i) text += "\xc3\xa9";  // é, two bytes each
  std::vector<table::Column> cols;
  table::ColumnBuilder b("t");
  b.append_text(text);
  cols.push_back(std::move(b).finish());
  const table::ResultTable table(std::move(cols), {0});
  write_workbook(file("long.xlsx"), {{"s", &table}}, false);
  const table::ResultTable back = readers::read_workbook_sheet(file("long.xlsx"), "s");
  EXPECT_EQ(back.columns()[0].at(0).text, text.substr(0, 2 * 32'767));
}

TEST_F(WorkbookWriter, RefusesWhatAWorksheetCannotHoldAndKeepsTheEarlierFile) {
  const table::ResultTable sample = file_fixtures::sample_table();
  std::vector<table::Column> cols;
  table::ColumnBuilder b("t");
  b.append_text("bell\x07");
  cols.push_back(std::move(b).finish());
  const table::ResultTable control_char(std::move(cols), {0});
  std::vector<table::Column> big;
  table::ColumnBuilder n("n");
  for (int i = 0; i < 1'048'576; ++i) n.append_integer(i);
  big.push_back(std::move(n).finish());
  const table::ResultTable too_many_rows(std::move(big), table::sequential_rownumbers(1'048'576));

  struct Case {
    const char* what;
    std::vector<Sheet> sheets;
    const char* text;
  };
  const std::vector<Case> cases{
      {"empty name", {{"", &sample}}, "must not be empty"},
      {"backslash", {{"a\\b", &sample}}, "holds one of the characters"},
      {"star", {{"a*", &sample}}, "holds one of the characters"},
      {"question mark", {{"?", &sample}}, "holds one of the characters"},
      {"colon", {{"a:b", &sample}}, "holds one of the characters"},
      {"slash", {{"a/b", &sample}}, "holds one of the characters"},
      {"brackets", {{"[a]", &sample}}, "holds one of the characters"},
      {"bad second sheet", {{"good", &sample}, {"bad]", &sample}}, "holds one of the characters"},
      {"same name twice", {{"same", &sample}, {"same", &sample}}, "cannot be used"},
      {"control character", {{"s", &control_char}}, "control character"},
      {"too many rows", {{"s", &too_many_rows}}, "at most 1048575 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("book.xlsx"), "earlier");
    try {
      write_workbook(file("book.xlsx"), c.sheets, true);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.text), std::string::npos) << f.what();
    }
    EXPECT_EQ(read_file(file("book.xlsx")), "earlier");
    EXPECT_EQ(listing(), std::vector<std::string>{"book.xlsx"});
  }
}

TEST_F(WorkbookWriter, TheLastRowThatFitsIsWritten) {
  std::vector<table::Column> big;
  table::ColumnBuilder n("n");
  for (int i = 0; i < 1'048'575; ++i) n.append_integer(i);
  big.push_back(std::move(n).finish());
  const table::ResultTable table(std::move(big), table::sequential_rownumbers(1'048'575));
  write_workbook(file("full.xlsx"), {{"s", &table}}, true);
  const table::ResultTable back = readers::read_workbook_sheet(file("full.xlsx"), "s");
  ASSERT_EQ(back.row_count(), 1'048'575u);
  EXPECT_EQ(back.columns()[1].integer_at(1'048'574), 1'048'574);
}

}  // namespace
}  // namespace quarrow::writers
