// The views registry and the export of the views it lists, against SQLite
// files written by real sqlite runs of the demo company.
#include <gtest/gtest.h>

#include "base/platform.h"
#include "connect/activation.h"
#include "extras/views.h"
#include "readers/workbook_reader.h"
#include "extras_fixture.h"

namespace quarrow::extras::test {
namespace {

using quarrow::test_support::lines_of;

// Two rows of the tax codes with a text that needs quoting, and a view without rows.
constexpr const char* kViews =
    "CREATE VIEW TaxView AS SELECT TAX_CODE_ID, DESCRIPTION, TAX_RATE, 'a,b' AS Note FROM SageTaxCodes "
    "WHERE TAX_CODE_ID < 2 ORDER BY TAX_CODE_ID;"
    "CREATE VIEW EmptyView AS SELECT TAX_CODE_ID, DESCRIPTION FROM SageTaxCodes WHERE 0;";

// Quoting is minimal: only the Note value holds a comma and gets quotes, while "Standard rate 20%"
// stays bare. TAX_RATE is a real number and keeps its ".0"; TAX_CODE_ID is an integer and has
// none.
constexpr const char* kTaxViewCsv = "TAX_CODE_ID,DESCRIPTION,TAX_RATE,Note\n0,Zero rated,0.0,\"a,b\"\n1,Standard rate 20%,20.0,\"a,b\"\n";

// A working folder after a command-line sqlite run of the tax codes, with the views above.
class SqliteFolder : public WorkingFolder {
 public:
  // The base class writes the config and must be built first, since db_ is derived from its
  // path(). The prefix goes into the config as well as into the database name, so "p_" leads to
  // p_Quarrow.db.
  explicit SqliteFolder(const std::string& prefix, const std::string& csvquotes = "MINIMAL")
      : WorkingFolder(config_yaml(prefix, csvquotes)), db_(path() / (prefix + "Quarrow.db")) {
    // This run creates the database with SageTaxCodes and an empty ViewsToRun, on which the views
    // and registry() depend.
    const auto run = this->run({"taxcodes"});
    // EXPECT and not ASSERT, because googletest's fatal assertions return from the function and
    // cannot be used in a constructor. A failed run therefore shows up here while the test goes
    // on.
    EXPECT_EQ(run.status, 0) << run.out;
    sql(db_, kViews);
  }
  const fs::path& db() const { return db_; }
  // Replaces the registry's rows; a null pointer stores NULL.
  void registry(const std::vector<std::pair<const char*, const char*>>& entries) const {
    // Deleting the rows does not reset the AUTOINCREMENT counter, so ids go on rising with each
    // call: after one call with three entries, the next starts at id 4. Tests must not expect
    // particular ids.
    std::string statements = "DELETE FROM ViewsToRun;";
    // Turns a C string into an SQL literal by doubling single quotes, so it's becomes 'it''s'. A
    // null pointer becomes the bare word NULL, which differs from the empty text ''.
    const auto literal = [](const char* text) {
      if (text == nullptr) return std::string("NULL");
      std::string quoted = "'";
      for (const char* c = text; *c; ++c) quoted += *c == '\'' ? std::string("''") : std::string(1, *c);
      return quoted + "'";
    };
    for (const auto& [view, type] : entries)
      statements += "INSERT INTO ViewsToRun (View, ExportType) VALUES (" + literal(view) + ", " + literal(type) + ");";
    // All statements go in as one script, in the order of the entries, which is also the order in
    // which the tests expect the exports.
    sql(db_, statements);
  }

 private:
  fs::path db_;
};

TEST(ViewsExport, EmptyRegistryReportsNoViewsAndOtherTargetsNeverExport) {
  SqliteFolder folder("p_");
  // sqlite_master keeps the text of the CREATE statement, so this pins the table's definition to
  // the letter, including the column order that an INSERT without column names would rely on.
  EXPECT_EQ(rows(folder.db(), "SELECT sql FROM sqlite_master WHERE name = 'ViewsToRun'"),
            std::vector<std::string>{
                "text:CREATE TABLE ViewsToRun (id INTEGER PRIMARY KEY AUTOINCREMENT, View text, ExportType text)"});

  const auto run = folder.run({"views"});
  EXPECT_EQ(run.status, 0) << run.out;
  // An empty registry is not an error: the run says so in one line and still ends with status 0.
  EXPECT_EQ(lines_from(run.out, "Export type = sqlite"),
            (std::vector<std::string>{"Export type = sqlite", "Sage export starting...", "SQLite Views download starting...",
                                      "No SQLite views found", "Sage data export complete", "",
                                      "Program execution ended. Running time: 0.0 seconds",
                                      "Number of data exports run: 0"}));

  // A views run on a csv target does nothing but start and end.
  const auto csv = folder.run({"views", "CSV"});
  EXPECT_EQ(csv.status, 0) << csv.out;
  // The line about the download of SQLite views must be missing here, not merely followed by an
  // empty result.
  EXPECT_EQ(lines_from(csv.out, "Export type = csv"),
            (std::vector<std::string>{"Export type = csv", "Sage export starting...", "Sage data export complete", "",
                                      "Program execution ended. Running time: 0.0 seconds",
                                      "Number of data exports run: 0"}));
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "p_Quarrow.db"}));
}

TEST(ViewsExport, EveryTypeInAnyLetterCase) {
  SqliteFolder folder("p_");
  // The rows cover each type in differing letter case and three special cases: "xlsx" and
  // "sqlite", for which no file is written, a view name followed by a comment, which still counts
  // as a single statement, and TaxView as csv a second time, which replaces the first file.
  folder.registry({{"TaxView", "CSV"},
                   {"TaxView", "Tab"},
                   {"TaxView", "xml"},
                   {"TaxView", "EXCEL"},
                   {"TaxView", "Json"},
                   {"TaxView", "xlsx"},
                   {"TaxView; -- a note", "sqlite"},
                   {"TaxView", "csv"},
                   {"EmptyView", "json"},
                   {"EmptyView", "Csv"},
                   {"EmptyView", "xml"}});
  const auto run = folder.run({"views"});
  EXPECT_EQ(run.status, 0) << run.out;
  const auto created = [&](const std::string& name) { return "File " + folder.reported(name) + " created."; };
  // The type is echoed as spelled in the registry, while the file extension depends on its
  // meaning: "Tab" gives .txt and "EXCEL" gives .xlsx. After the rows "xlsx" and "sqlite" no
  // "created" line follows, and the status above is still 0. The exports of views do not raise the
  // number of data exports, which stays 0.
  EXPECT_EQ(lines_from(run.out, "SQLite Views download starting..."),
            (std::vector<std::string>{"SQLite Views download starting...",
                                      "View TaxView exporting to type CSV", created("p_TaxView.csv"),
                                      "View TaxView exporting to type Tab", created("p_TaxView.txt"),
                                      "View TaxView exporting to type xml", created("p_TaxView.xml"),
                                      "View TaxView exporting to type EXCEL", created("p_TaxView.xlsx"),
                                      "View TaxView exporting to type Json", created("p_TaxView.json"),
                                      "View TaxView exporting to type xlsx",
                                      "View TaxView; -- a note exporting to type sqlite",
                                      "View TaxView exporting to type csv", created("p_TaxView.csv"),
                                      "View EmptyView exporting to type json", created("p_EmptyView.json"),
                                      "View EmptyView exporting to type Csv", created("p_EmptyView.csv"),
                                      "View EmptyView exporting to type xml", created("p_EmptyView.xml"),
                                      "Sage data export complete", "",
                                      "Program execution ended. Running time: 0.0 seconds",
                                      "Number of data exports run: 0"}));
  // Eleven registry rows leave eight files: two rows write nothing, and the two csv rows of
  // TaxView share one file.
  EXPECT_EQ(files_in(folder.path()),
            (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "p_EmptyView.csv",
                                      "p_EmptyView.json", "p_EmptyView.xml", "p_Quarrow.db", "p_TaxView.csv",
                                      "p_TaxView.json", "p_TaxView.txt", "p_TaxView.xlsx", "p_TaxView.xml"}));

  // The console lines of the rows stay out of the log; the file lines go in.
  const std::string log = folder.read("Quarrow.log");
  EXPECT_EQ(log.find("exporting to type"), std::string::npos);
  EXPECT_NE(log.find(created("p_TaxView.xlsx")), std::string::npos);

  // No row-number column but in the XML file.
  EXPECT_EQ(folder.read("p_TaxView.csv"), kTaxViewCsv);
  EXPECT_EQ(lines_of(folder.read("p_TaxView.txt"))[0], "TAX_CODE_ID\tDESCRIPTION\tTAX_RATE\tNote");
  EXPECT_EQ(python({"dump", base::utf8_of(folder / "p_TaxView.xml")}),
            R"([[["index", "0"], ["TAX_CODE_ID", "0"], ["DESCRIPTION", "Zero rated"], ["TAX_RATE", "0.0"], )"
            R"(["Note", "a,b"]], [["index", "1"], ["TAX_CODE_ID", "1"], ["DESCRIPTION", "Standard rate 20%"], )"
            R"(["TAX_RATE", "20.0"], ["Note", "a,b"]]])");
  // The one sheet is named after the view. A workbook cell does not tell 20.0 from 20, so the
  // rates come back as whole numbers here, whereas the JSON below keeps 0.0 and 20.0.
  EXPECT_EQ(python({"dump", base::utf8_of(folder / "p_TaxView.xlsx")}),
            R"([["TaxView", [["TAX_CODE_ID", "DESCRIPTION", "TAX_RATE", "Note"], [0, "Zero rated", 0, "a,b"], )"
            R"([1, "Standard rate 20%", 20, "a,b"]]]])");
  EXPECT_EQ(python({"dump", base::utf8_of(folder / "p_TaxView.json")}),
            R"([{"TAX_CODE_ID": 0, "DESCRIPTION": "Zero rated", "TAX_RATE": 0.0, "Note": "a,b"}, )"
            R"({"TAX_CODE_ID": 1, "DESCRIPTION": "Standard rate 20%", "TAX_RATE": 20.0, "Note": "a,b"}])");
  // A view without rows still gives a file of each type: the csv keeps its header line, the JSON
  // is an empty array, and the XML has no records.
  EXPECT_EQ(folder.read("p_EmptyView.csv"), "TAX_CODE_ID,DESCRIPTION\n");
  EXPECT_EQ(folder.read("p_EmptyView.json"), "[]");
  EXPECT_EQ(python({"dump", base::utf8_of(folder / "p_EmptyView.xml")}), "[]");
}

TEST(ViewsExport, CsvViewsAreQuotedMinimallyWhateverCsvQuotesSays) {
  // Each value other than MINIMAL, which the remaining tests use. CSVQUOTES is part of the config
  // file, so each value needs a folder and a database of its own.
  for (const char* csvquotes : {"ALL", "NONNUMERIC", "NONE"}) {
    SqliteFolder folder("", csvquotes);
    folder.registry({{"TaxView", "csv"}});
    const auto run = folder.run({"views"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(folder.read("TaxView.csv"), kTaxViewCsv) << csvquotes;
  }
}

// One bad registry row. A null view or type is stored as NULL. An empty error text means that only
// the common start of the message is checked, for failures whose wording comes from elsewhere.
struct FailingRow {
  const char* view;
  const char* type;
  const char* error;  // after "Cannot export from extra views: "
};

// Each between two rows that are exported.
constexpr FailingRow kFailingRows[] = {
    {"NoSuchView", "csv", "no such table: NoSuchView"},
    {"NoSuchView", "xlsx", "no such table: NoSuchView"},  // read although nothing would be written
    {nullptr, "csv", "ViewsToRun holds an empty View in its row 2"},
    {"TaxView", nullptr, "ViewsToRun holds an empty ExportType in its row 2"},
    {"TaxView; DROP TABLE SageTaxCodes", "csv", "the query holds more than one statement"},
    {"TaxView; SELECT 1", "sqlite", "the query holds more than one statement"},
    {"\"a/b\"", "csv", "the view name \"a/b\" cannot be used as a file name"},
    {"\"a\\b\"", "tab", "the view name \"a\\b\" cannot be used as a file name"},
    {".", "json", "the view name . cannot be used as a file name"},
    {"..", "xml", "the view name .. cannot be used as a file name"},
    {"\"Sheet:1\"", "excel", ""},  // the workbook writer's refusal of the sheet name
    {"EmptyView", "csv", ""},        // a folder stands where the file would go
};

// All cases share one folder, so each round has to clear what the round before left. The bad row
// stands between two good ones, which shows that neither the export before it nor the one after it
// is lost.
TEST(ViewsExport, AFailingViewIsReportedAndTheViewsAfterItAreExported) {
  SqliteFolder folder("");
  // Views whose query works, so that only the name's refusal stops them.
  sql(folder.db(), "CREATE VIEW \"a/b\" AS SELECT 1 AS x; CREATE VIEW \"a\\b\" AS SELECT 1 AS x;"
                   "CREATE VIEW \"Sheet:1\" AS SELECT 1 AS x;");
  // The view name "a/b", quotes included, would lead to a file inside a folder named "a with its
  // leading quote. With that folder present, writing there could succeed, so only the refusal of
  // the name can stop the export. The check at the end of each round that the folder is empty
  // proves that it did.
  fs::create_directory(folder / "\"a");
  // A folder cannot be opened as a file, so the export of EmptyView fails at the writing stage
  // after its query has worked.
  fs::create_directory(folder / "EmptyView.csv");
  for (const FailingRow& c : kFailingRows) {
    SCOPED_TRACE(c.view ? c.view : "NULL");
    // Without this, files from an earlier round would satisfy the checks below even if this round
    // had exported nothing.
    for (const char* name : {"TaxView.csv", "TaxView.json"}) fs::remove(folder / name);
    // The bad row is second of three, hence "row 2" in the messages about empty cells. That number
    // is a position and not the id, which has already risen further by the time those cases run.
    folder.registry({{"TaxView", "csv"}, {c.view, c.type}, {"TaxView", "json"}});
    const auto run = folder.run({"views"});
    // One failed view is enough for status 1, although the other two were exported.
    EXPECT_EQ(run.status, 1);
    auto lines = lines_from(run.out, "SQLite Views download starting...");
    // Enough for the first three lines and for lines[3] and lines[4], the highest index used
    // before the second check.
    ASSERT_GE(lines.size(), 6u) << run.out;
    const std::vector<std::string> first = {"SQLite Views download starting...", "View TaxView exporting to type csv",
                                            "File " + folder.reported("TaxView.csv") + " created."};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), first);
    size_t at = 3;
    // A row with a NULL is refused before its "exporting" line is printed, so for it the error
    // stands at index 3, otherwise at index 4.
    if (c.view && c.type) {
      EXPECT_EQ(lines[at++], std::string("View ") + c.view + " exporting to type " + c.type);
    }
    if (*c.error) {
      EXPECT_EQ(lines[at], std::string("Cannot export from extra views: ") + c.error);
    } else {
      EXPECT_TRUE(lines[at].starts_with("Cannot export from extra views: ")) << lines[at];
    }
    // From the error at index at, three more lines are compared, the last at index at + 3. That
    // takes at + 4 lines: eight for a normal row, seven for one with a NULL.
    ASSERT_GE(lines.size(), at + 4) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + at + 1, lines.begin() + at + 4),
              (std::vector<std::string>{"View TaxView exporting to type json",
                                        "File " + folder.reported("TaxView.json") + " created.",
                                        "Sage data export complete"}));
    EXPECT_EQ(folder.read("TaxView.csv"), kTaxViewCsv);
    EXPECT_TRUE(fs::exists(folder / "TaxView.json"));
    EXPECT_TRUE(fs::is_empty(folder / "\"a"));
  }
  // The registry row with "; DROP TABLE SageTaxCodes" must be refused before any part of it runs,
  // so the table still has its 100 rows.
  EXPECT_EQ(rows(folder.db(), "SELECT count(*) FROM SageTaxCodes"), std::vector<std::string>{"int:100"});
}

// A workbook's sheet holds at most 31 characters of a view's name (counted
// in UTF-16 units, whole characters kept); the file keeps the whole name,
// and a Warning names both.
TEST(ViewsExport, AViewsSheetNameIsCutToWhatASheetNameHolds) {
  SqliteFolder folder("");
  // Worked lengths: "Stock_for_the_monthly_board_" has 28 units and the package sign takes 2, so é
  // is number 31 and x is cut. "Stock_for_the_monthly_boards__" has 30, so the sign would end at
  // 32 and is dropped whole, leaving 30.
  const struct {
    const char* view;
    const char* sheet;
  } cases[] = {
      {"vStock_for_the_monthly_board_pack_2024", "vStock_for_the_monthly_board_pa"},
      {"Lagerbest\u00e4nde_f\u00fcr_den_Monatsbericht_2024", "Lagerbest\u00e4nde_f\u00fcr_den_Monatsber"},
      {"Stock_for_the_monthly_board_\U0001F4E6\u00e9x", "Stock_for_the_monthly_board_\U0001F4E6\u00e9"},
      {"Stock_for_the_monthly_boards__\U0001F4E6", "Stock_for_the_monthly_boards__"},  // never half of it
      {"vStock_for_the_monthly_board_p", "vStock_for_the_monthly_board_p"},  // 30: as it is
  };
  std::vector<std::pair<const char*, const char*>> registry;
  // The registry keeps bare pointers. They point to string literals in the cases, so they stay
  // valid until the statements are built.
  for (const auto& c : cases) {
    sql(folder.db(), std::string("CREATE VIEW \"") + c.view + "\" AS SELECT 1 AS x");
    registry.emplace_back(c.view, "excel");
  }
  folder.registry(registry);
  const auto run = folder.run({"views"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string log = folder.read("Quarrow.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    const std::string warning = std::string("The sheet of view ") + c.view + " is named " + c.sheet +
                                ": a sheet name holds at most 31 characters";
    // Compares the characters, since one side is a std::string. For the name of 30 characters it
    // is false, and then both the console and the log must be free of the warning.
    const bool cut = std::string(c.view) != c.sheet;
    EXPECT_EQ(run.out.find(warning) != std::string::npos, cut) << run.out;
    EXPECT_EQ(log.find("| WARNING  | " + warning) != std::string::npos, cut);
    EXPECT_NE(run.out.find("File " + folder.reported(std::string(c.view) + ".xlsx") + " created."), std::string::npos)
        << run.out;
    // Its one sheet by that name: through the system's own reader, and through openpyxl.
    const fs::path book = folder.path() / base::path_of_utf8(std::string(c.view) + ".xlsx");
    // The header x is not counted, so the view's single row gives 1.
    EXPECT_EQ(readers::read_workbook_sheet(book, c.sheet).row_count(), 1u);
#ifndef _WIN32
    EXPECT_EQ(python({"dump", base::utf8_of(book)}), std::string("[[\"") + c.sheet + "\", [[\"x\"], [1]]]]");
#endif
  }
}

// In-process runs: the operations on a context of their own.
struct Harness {
  // The order of the members matters, as plan is built from settings and ctx from messages. The
  // sink set in the constructor captures this, so a Harness must not be copied or moved.
  run::Settings settings;
  run::Messages messages;
  run::RunPlan plan{settings};
  run::RunContext ctx{messages};
  std::vector<std::string> lines;
  explicit Harness(const fs::path& folder) {
    messages.set_console_sink([this](std::string_view line) { lines.emplace_back(line); });
    plan.currentpath = folder;
  }
};

TEST(ViewsRegistry, CreationKeepsAnExistingTableAndReportsFailures) {
  quarrow::test_support::ScratchFolder folder;
  {
    Harness h(folder.path());
    h.plan.prefix = "k_";
    create_table_of_views_if_needed(h.plan, h.ctx);
    sql(folder / "k_Quarrow.db", "INSERT INTO ViewsToRun (View, ExportType) VALUES ('x', 'csv')");
    // The second call meets a table with a row in it. Dropping and recreating the table would lose
    // that row, and a plain CREATE TABLE would fail and leave a line in h.lines.
    create_table_of_views_if_needed(h.plan, h.ctx);
    EXPECT_EQ(rows(folder / "k_Quarrow.db", "SELECT * FROM ViewsToRun"),
              std::vector<std::string>{"int:1 | text:x | text:csv"});
    EXPECT_TRUE(h.lines.empty());
  }
  {
    Harness h(folder.path());
    h.plan.prefix = "dir_";
    // A folder in place of the database makes the opening itself fail, which has a message of its
    // own, different from that of a failing statement.
    fs::create_directory(folder / "dir_Quarrow.db");
    create_table_of_views_if_needed(h.plan, h.ctx);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_TRUE(h.lines[0].starts_with("Cannot insert new Table ViewsToRun : ")) << h.lines[0];
  }
  {
    Harness h(folder.path());
    h.plan.prefix = "text_";
    // SQLite opens such a file without complaint and finds out that it is no database only when a
    // statement first reads it. The failure therefore comes from creating the table, not from
    // opening.
    folder.write("text_Quarrow.db", std::string(4096, 'x'));
    create_table_of_views_if_needed(h.plan, h.ctx);
    export_sqlite_views(h.plan, h.ctx);
    // Both operations report and return instead of throwing, so the export still runs after the
    // failed creation and meets the same error. Its starting line is printed before the registry
    // is read.
    EXPECT_EQ(h.lines, (std::vector<std::string>{"Failed to insert Table ViewsToRun into sqlite table file is not a database",
                                                 "SQLite Views download starting...",
                                                 "Cannot export from extra views: file is not a database"}));
    EXPECT_TRUE(h.messages.error_reported());
  }
}

}  // namespace
}  // namespace quarrow::extras::test
