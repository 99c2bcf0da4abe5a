// The workbook writer, checked through openpyxl and through our own reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "base/failure.h"
#include "base/platform.h"
#include "readers/workbook_package.h"
#include "readers/workbook_reader.h"
#include "support/file_fixtures.h"
#include "table/column_builder.h"
#include "writers/file_writers.h"

namespace quarrow::writers {
namespace {

using file_fixtures::read_file;
using file_fixtures::run_python;
using file_fixtures::write_file;

// Writes workbooks into a scratch folder and checks them through a Python script and the project's
// own reader, covering values, sheet limits, refused input and writes that fail part way. The
// failure tests put a known file at the target path first, then check that it is unchanged and
// that the folder lists nothing else. Writes under a file size limit run in a forked child,
// because the limit holds for a whole process; the child sends its failure text back through a
// pipe. Limits for those cases are derived from workbooks measured beforehand, so they follow the
// format's real sizes.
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
  // The write passed false, so the sheet holds no row number column and these numbers come from
  // the reader, counted from 0.
  EXPECT_EQ(back.rownumbers(), (std::vector<int64_t>{0, 1, 2}));
  for (size_t c = 0; c < sample.column_count(); ++c) EXPECT_EQ(back.columns()[c].name(), sample.columns()[c].name());
  const auto& cols = back.columns();
  EXPECT_EQ(cols[0].kind(), table::ColumnKind::integer);
  EXPECT_EQ(cols[1].kind(), table::ColumnKind::floating);  // whole numbers with a blank
  EXPECT_TRUE(cols[1].is_missing(1));
  EXPECT_EQ(table::ColumnReader(cols[2]).floating_at(1), 1e-05);
  EXPECT_EQ(cols[4].kind(), table::ColumnKind::boolean);
  EXPECT_EQ(cols[5].kind(), table::ColumnKind::datetime);
  // The fraction of a second is not zero, so a date-time cut to whole seconds on the way out or
  // back would fail here.
  EXPECT_EQ(table::compare(table::ColumnReader(cols[6]).datetime_at(0), file_fixtures::at(2024, 1, 31, 10, 20, 30, 123'000'000)), 0);
  EXPECT_EQ(table::ColumnReader(cols[9]).at(0).text, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  // XML parsers turn a raw carriage return and line feed into a single line feed, so the \r
  // survives only if it is written escaped, as the <, & and > must be too.
  EXPECT_EQ(table::ColumnReader(cols[9]).at(2).text, "line\nbreak\r\nback\\slash a/b <&>");
  EXPECT_EQ(table::ColumnReader(cols[10]).at(2).text, "plain");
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
  // The limit counts characters, not bytes: 32,767 characters of two bytes each are 65,534 of the
  // 80,000 bytes. A cut at 32,767 bytes would split an é in half.
  EXPECT_EQ(table::ColumnReader(back.columns()[0]).at(0).text, text.substr(0, 2 * 32'767));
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
  // A worksheet has 1,048,576 rows and the header takes one of them, so this table is exactly one
  // row too long.
  for (int i = 0; i < 1'048'576; ++i) n.append_integer(i);
  big.push_back(std::move(n).finish());
  const table::ResultTable too_many_rows(std::move(big), table::sequential_rownumbers(1'048'576));

  struct Case {
    const char* what;
    // Each sheet only points at its table, so the tables above must outlive the list of cases.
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
    // Put back before each case, so that damage done by one case cannot show up as the failure of
    // the next.
    write_file(file("book.xlsx"), "earlier");
    try {
      write_workbook(file("book.xlsx"), c.sheets, true);
      // This does not end the test, so the checks below still tell whether the earlier file was
      // touched.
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
  // Passing true put the row numbers in column 0, which moves n to column 1. The last value equals
  // its position because the values count up from 0.
  EXPECT_EQ(table::ColumnReader(back.columns()[1]).integer_at(1'048'574), 1'048'574);
}

// With 64 letters drawn evenly, a character carries 6 bits of its 8, so compression can save only
// about a quarter. That keeps the noisy workbook large.
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// A table of `rows` rows of a number and a text of `chars` characters drawn
// from `letters` (by a fixed sequence), for sheets of some size.
table::ResultTable numbered_texts(size_t rows, size_t chars, std::string_view letters) {
  std::vector<table::Column> cols;
  table::ColumnBuilder n("n"), t("t");
  // The start must not be zero, since the shifts and XORs below would then yield zero for ever.
  // Being fixed, it gives the same texts, and so the same file sizes, on each run.
  uint64_t state = 88172645463325252ULL;
  for (size_t i = 0; i < rows; ++i) {
    n.append_integer(static_cast<int64_t>(i));
    std::string text;
    for (size_t c = 0; c < chars; ++c) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      text += letters[state % letters.size()];
    }
    t.append_text(text);
  }
  cols.push_back(std::move(n).finish());
  cols.push_back(std::move(t).finish());
  return table::ResultTable(std::move(cols), table::sequential_rownumbers(rows));
}

#ifndef _WIN32
std::vector<Sheet> three_sheets(const table::ResultTable& t) { return {{"first", &t}, {"second", &t}, {"third", &t}}; }

// The failure text of write_workbook in a child process whose files may
// grow to `limit` bytes at most (SIGXFSZ ignored, so that a write past the
// limit fails as on a full disk instead of ending the process); nothing when
// it succeeds.
std::optional<std::string> failure_under_file_size_limit(const std::filesystem::path& path, const table::ResultTable& t,
                                                         rlim_t limit) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit l{limit, limit};
    setrlimit(RLIMIT_FSIZE, &l);
    std::string said;
    int status = 0;
    try {
      write_workbook(path, three_sheets(t), true);
    } catch (const std::exception& e) {
      said = e.what();
      status = 1;
    }
    // The size limit applies to files and not to pipes, so the text still gets out. Status 0 means
    // written, 1 a failure whose text is in the pipe, 2 a text that could not be sent.
    if (write(pipe_ends[1], said.data(), said.size()) < 0) status = 2;
    // _exit ends the child here without running exit handlers or flushing the output buffers
    // copied from the parent, which would otherwise print the test output twice.
    _exit(status);
  }
  // The parent's own copy of the write end must go first, or the read loop would never see the end
  // of the data.
  close(pipe_ends[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never end.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the child ended with " << status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return said;
}

// Writes that fail, at every stage: the rows' temporary file, the sheet's
// part assembled from it, the file itself. Each fails the write with the
// reason, leaves the earlier file as it was and nothing else behind; a limit
// that every file fits within writes the workbook whole.
TEST_F(WorkbookWriter, AWriteThatFailsFailsTheWorkbookAndKeepsTheEarlierFile) {
  // Sheets that compress well (the file is smaller than a sheet's part) and
  // sheets that hardly do (the file is larger).
  const table::ResultTable plain = numbered_texts(20'000, 10, "ab");
  const table::ResultTable noisy = numbered_texts(5'000, 200, kLetters);
  struct Sizes {
    uint64_t part = 0, whole = 0;
  };
  const auto sizes_of = [&](const table::ResultTable& t) {
    write_workbook(file("sizes.xlsx"), three_sheets(t), true);
    Sizes s;
    readers::WorkbookPackage(file("sizes.xlsx"))
        .stream("xl/worksheets/sheet1.xml", readers::kMaxSheetPartBytes, [&](std::string_view p) { s.part += p.size(); });
    s.whole = std::filesystem::file_size(file("sizes.xlsx"));
    std::filesystem::remove(file("sizes.xlsx"));
    return s;
  };
  const Sizes small = sizes_of(plain), large = sizes_of(noisy);
  // The finished file must be well below the size of a sheet's part, so that limits just under the
  // part's size stop the temporary data and not the workbook itself.
  ASSERT_LT(small.whole + 100'000, small.part);
  // The opposite holds here: a limit of the part's size plus 100,000 lets the part through, and
  // the file, over 200,000 bytes larger than the part, must hit it.
  ASSERT_GT(large.whole, large.part + 200'000);

  const std::string path = base::utf8_of(file("book.xlsx"));
  const struct {
    const char* what;
    const table::ResultTable* table;
    // Chosen to stop one stage each. At 40 bytes below the part's size the rows still fit, but not
    // the rows together with the XML around them.
    rlim_t limit;
    const char* reason;  // in the failure text; null: the write succeeds
  } cases[] = {
      {"the rows' file at its first blocks", &plain, 8192, "its temporary data cannot be written: File too large"},
      {"the rows' file half way", &plain, small.part / 2, "its temporary data cannot be written: File too large"},
      {"the sheet's part, its rows whole", &plain, small.part - 40,
       "a write of its data failed, and the file as written is damaged: xl/worksheets/sheet1.xml is cut short"},
      {"the file itself", &noisy, large.part + 100'000, "File too large"},
      {"room for every file", &noisy, large.whole + 65'536, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file("book.xlsx"), "earlier");
    const std::optional<std::string> failure = failure_under_file_size_limit(file("book.xlsx"), *c.table, c.limit);
    EXPECT_EQ(listing(), std::vector<std::string>{"book.xlsx"});
    if (!c.reason) {
      // The text after << is evaluated only when the expectation fails, so an empty optional is
      // not dereferenced.
      EXPECT_FALSE(failure) << *failure;
      // Reading the last of the three sheets shows that the file was written to its end.
      EXPECT_EQ(readers::read_workbook_sheet(file("book.xlsx"), "third").row_count(), c.table->row_count());
      continue;
    }
    ASSERT_TRUE(failure) << "written whole under a limit of " << c.limit << " bytes";
    EXPECT_TRUE(failure->starts_with("Cannot write " + path + ": ")) << *failure;
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    EXPECT_EQ(read_file(file("book.xlsx")), "earlier");
  }
}

// The files this process holds open.
size_t open_files() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, but equally in each call, so comparing two
  // counts stays exact.
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Neither a sheet without a cell (a table without columns) nor a write that
// fails half way leaves a temporary file of the library open.
TEST_F(WorkbookWriter, NoTemporaryFileStaysOpen) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  const table::ResultTable none({}, {});
  const table::ResultTable sample = file_fixtures::sample_table();
  std::vector<table::Column> cols;
  table::ColumnBuilder b("t");
  b.append_text("bell\x07");
  cols.push_back(std::move(b).finish());
  const table::ResultTable control_char(std::move(cols), {0});
  const size_t before = open_files();
  write_workbook(file("book.xlsx"), {{"none", &none}, {"sample", &sample}}, true);
  // The valid sheet comes first, so the failure strikes after some of the workbook's data has
  // already been handled.
  EXPECT_THROW(write_workbook(file("book.xlsx"), {{"sample", &sample}, {"s", &control_char}}, true), Failure);
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(readers::read_workbook_sheet(file("book.xlsx"), "sample").row_count(), 3u);
  EXPECT_EQ(listing(), std::vector<std::string>{"book.xlsx"});
}

#endif

// The library's temporary files lie beside the workbook: a missing system
// temporary folder does not matter.
TEST_F(WorkbookWriter, NeedsNoSystemTemporaryFolder) {
  const table::ResultTable t = numbered_texts(100, 10, kLetters);
  // An empty optional marks a variable that was not set, so that it is removed again at the end
  // and not left set to an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const char* folder : {"/no/such/folder", ""}) {
    SCOPED_TRACE(folder);
    for (const auto& [name, value] : saved) test_support::set_environment(name, folder);
    EXPECT_NO_THROW(write_workbook(file("book.xlsx"), {{"s", &t}}, false));
    EXPECT_EQ(readers::read_workbook_sheet(file("book.xlsx"), "s").row_count(), 100u);
  }
  // The environment belongs to the whole process, so later tests would otherwise run with the
  // changed folders.
  for (const auto& [name, value] : saved) {
    if (value) test_support::set_environment(name, *value);
    else test_support::unset_environment(name);
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"book.xlsx"});
}

}  // namespace
}  // namespace quarrow::writers
