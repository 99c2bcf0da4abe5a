// The lookup import: a workbook written by openpyxl, appended to LookupTable
// of the SQLite file or of a MariaDB database by real lookup runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"
#include "extras/lookup.h"
#include "extras_fixture.h"
#include "support/mariadb_server.h"
#include "support/postgresql_server.h"
#include "writers/targets.h"

namespace quarrow::extras::test {
namespace {

// A sheet "lookup" showing the reader's rules: a repeated and a blank header
// cell, numeric texts, missing-value markers, yes/no texts. Another sheet
// stands before it.
constexpr const char* kWorkbook =
    R"([["other", [["a"], [1]]],)"
    R"( ["lookup", [["Code", "Name", null, "Code", "Amount", "Flag"],)"
    R"(             ["001", "Alpha", "x", "A1", 1.5, "True"],)"
    R"(             ["002", "NA", null, "A2", 2, "false"],)"
    R"(             ["003", "null", "y", "A3", null, "TRUE"]]]])";

// The types come from the cell values, not from the header: "001" to "003" read as whole numbers
// give BIGINT, 1.5 and 2 beside a blank give FLOAT, and the yes/no texts in mixed letter case give
// BOOLEAN. The blank header cell is named by its position counted from 0, so the third column is
// "Unnamed: 2", and the second "Code" gets the suffix ".1".
const std::vector<std::string> kSqliteColumns = {"Code BIGINT", "Name TEXT", "Unnamed: 2 TEXT",
                                                 "Code.1 TEXT", "Amount FLOAT", "Flag BOOLEAN"};
// Cells as rows() renders them, with the storage class before the value. "001" loses its zeros as
// int:1, the texts "NA" and "null" become real NULLs just like the blank cells, and a yes/no text
// is stored as int:1 or int:0.
const std::vector<std::string> kSqliteRows = {
    "int:1 | text:Alpha | text:x | text:A1 | real:1.5 | int:1",
    "int:2 | null | null | text:A2 | real:2.0 | int:0",
    "int:3 | null | text:y | text:A3 | null | int:1",
};

std::vector<std::string> columns(const fs::path& db) {
  std::vector<std::string> out;
  for (const std::string& row : rows(db, "SELECT name || ' ' || type FROM pragma_table_info('LookupTable')"))
    out.push_back(row.substr(5));  // without "text:"
  return out;
}

// The expected content after two imports: the whole list, then the whole list again, so {a, b}
// becomes {a, b, a, b}. The queries compared with it have no ORDER BY, so the comparison also
// relies on rows coming back in the order they were inserted.
std::vector<std::string> twice(const std::vector<std::string>& rows) {
  std::vector<std::string> out = rows;
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// Compared as a whole, from the export type to the end of the output, so one extra line, such as
// one from a views export, fails the test. The last line shows that an import does not count as a
// data export.
const std::vector<std::string> kImported = {"Export type = sqlite", "Load of single file started.",
                                            "XLSX file lookup.xlsx loaded into database",
                                            "Program execution ended. Running time: 0.0 seconds",
                                            "Number of data exports run: 0"};

TEST(LookupImport, EachRunAppendsEverySheetRowAndExportsNoViews) {
  WorkingFolder folder(config_yaml("lk_"));
  python({"make", base::utf8_of(folder / "lookup.xlsx"), kWorkbook});
  const fs::path db = folder / "lk_Quarrow.db";

  const auto first = folder.run({"lookup"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(lines_from(first.out, "Export type = sqlite"), kImported);
  // SQLite itself adds sqlite_sequence as soon as a table with an AUTOINCREMENT key is created,
  // here ViewsToRun. It is therefore expected although no import writes it.
  EXPECT_EQ(tables(db), (std::vector<std::string>{"text:LookupTable", "text:ViewsToRun", "text:sqlite_sequence"}));
  EXPECT_EQ(columns(db), kSqliteColumns);
  EXPECT_EQ(rows(db, "SELECT * FROM LookupTable"), kSqliteRows);
  EXPECT_EQ(rows(db, "SELECT * FROM ViewsToRun"), std::vector<std::string>{});

  // A listed view is not exported by a lookup run; the rows go in again.
  sql(db, "INSERT INTO ViewsToRun (View, ExportType) VALUES ('LookupTable', 'csv')");
  // "l" is the short form of "lookup" and has to give the same lines. The folder is the same one,
  // so this run meets a LookupTable that already holds three rows.
  const auto second = folder.run({"l"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(lines_from(second.out, "Export type = sqlite"), kImported);
  EXPECT_EQ(rows(db, "SELECT * FROM LookupTable"), twice(kSqliteRows));
  // Had the registered view been exported, a csv file would stand in this list. The list is exact,
  // so temporary files left behind would fail it too.
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "lk_Quarrow.db", "lookup.xlsx"}));
}

TEST(LookupImport, NamedConfigWithoutTargetDatabaseReadsTheSheetAndWritesNothing) {
  WorkingFolder folder(config_yaml(""));
  python({"make", base::utf8_of(folder / "lookup.xlsx"), kWorkbook});
  const auto run = folder.run({"lookup", "CSV"});
  EXPECT_EQ(run.status, 1);
  const auto lines = lines_from(run.out, "Export type = csv");
  // An ASSERT, because the lines are indexed up to 4 below. The fourth line, lines[3], is left
  // unchecked.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[1], "Load of single file started.");
  EXPECT_TRUE(lines[2].starts_with("Error loading file: lookup.xlsx : ")) << lines[2];
  EXPECT_EQ(lines[4], "Number of data exports run: 0");
  // No Quarrow.db appears: without a target database the run must not fall back to creating an
  // SQLite file.
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "lookup.xlsx"}));
}

// In-process imports with a LOADLOOKUPTABLE value of the test's choosing.
struct Import {
  run::Settings settings;
  run::Messages messages;
  // Members are initialized in the order of their declaration, so settings must stay above plan
  // and messages above ctx, which are built from them.
  run::RunPlan plan{settings};
  run::RunContext ctx{messages};
  run::Node value;
  std::vector<std::string> lines;
  Import(const fs::path& folder, run::Node setting) : value(std::move(setting)) {
    // The sink captures this, and settings points to the member value below. A copied or moved
    // Import would still refer to the old object, so keep it as a local variable that stays where
    // it was built.
    messages.set_console_sink([this](std::string_view line) { lines.emplace_back(line); });
    settings.xlsxtoload = &value;
    plan.currentpath = folder;
    // No prefix is set, so the database is plain Quarrow.db. The tests open the same path to look
    // at the result.
    ctx.engine = writers::make_sqlite_target(folder / "Quarrow.db");
  }
};

run::Node text(const std::string& s) { return run::Node::make_scalar(run::Node::Type::text, s); }

// The workbook lies in a second folder, away from plan.currentpath. An import that looked up only
// the file name in the current folder would find nothing there.
TEST(LookupImport, HeaderOnlySheetCreatesAnEmptyTableFromAnAbsolutePath) {
  quarrow::test_support::ScratchFolder folder, elsewhere;
  const std::string workbook = base::utf8_of(elsewhere / "only header.xlsx");
  python({"make", workbook, R"([["lookup", [["Code", null, "Code"]]]])"});
  Import import(folder.path(), text(workbook));
  run_lookup_import(import.plan, import.ctx);
  EXPECT_EQ(import.lines, (std::vector<std::string>{"Load of single file started.",
                                                    "XLSX file " + workbook + " loaded into database"}));
  // With no cells to judge by, each column falls back to TEXT. The naming rules for blank and
  // repeated headers hold as usual: position 1 gives "Unnamed: 1", the second "Code" gives
  // "Code.1".
  EXPECT_EQ(columns(folder / "Quarrow.db"), (std::vector<std::string>{"Code TEXT", "Unnamed: 1 TEXT", "Code.1 TEXT"}));
  EXPECT_EQ(rows(folder / "Quarrow.db", "SELECT count(*) FROM LookupTable"), std::vector<std::string>{"int:0"});
}

// One row of the failure table. The members with defaults stand last, so that a case can leave
// them out and still be written as a plain brace list.
struct FailingImport {
  const char* name;
  const char* error_end;  // how the failure's text ends
  // Workbook spec; "text" for a file that is no workbook, "folder" or "fifo"
  // for an entry of that kind, "" for nothing at the path.
  const char* setup;
  bool existing_table = false;  // LookupTable exists, without the column Amount
  bool no_target = false;
  run::Node setting = text("lookup.xlsx");
};

TEST(LookupImport, FailuresAreReportedWithTheFileName) {
  const FailingImport cases[] = {
      {"no file", "lookup.xlsx: no such file", ""},
      {"not a workbook", "Not a zip archive", "text"},
      {"sheet Lookup in other letter case", "the workbook has no sheet named lookup",
       R"([["Lookup", [["Code"], [1]]], ["LOOKUP", [["Code"], [2]]]])"},
      {"column missing from LookupTable", "has no column named Amount", R"([["lookup", [["Code", "Amount"], [1, 2.5]]]])",
       true},
      {"no target database", "the named config has no target database", R"([["lookup", [["Code"], [1]]]])", false,
       true},
      {"a number as setting", "LOADLOOKUPTABLE must be a text", "", false, false,
       run::Node::make_integer("2024", 2024)},
      {"a folder", "lookup.xlsx: it is not a regular file", "folder"},
#ifndef _WIN32
      {"a FIFO, never opened", "lookup.xlsx: it is not a regular file", "fifo"},
      {"a device", "Cannot read workbook /dev/zero: it is not a regular file", "", false, false, text("/dev/zero")},
#endif
  };
  for (const FailingImport& c : cases) {
    SCOPED_TRACE(c.name);
    quarrow::test_support::ScratchFolder folder;
    // The scalar's source text, also for the integer setting: the message for that case has to
    // name "2024" although no such file is made.
    const std::string file = c.setting.scalar();
    const std::string setup = c.setup;
    if (setup == "text")
      folder.write(file, "Code,Name\n1,a\n");
    else if (setup == "folder")
      fs::create_directory(folder / file);
#ifndef _WIN32
    else if (setup == "fifo")
      ASSERT_EQ(mkfifo((folder / file).c_str(), 0600), 0);
#endif
    else if (!setup.empty())
      python({"make", base::utf8_of(folder / file), c.setup});
    Import import(folder.path(), c.setting);
    // The table has only Code while the sheet also has Amount, so the import must fail on the
    // missing column instead of adding it to the table.
    if (c.existing_table) sql(folder / "Quarrow.db", "CREATE TABLE LookupTable (Code BIGINT)");
    // Import's constructor sets a target, so this case has to take it away again before the import
    // runs.
    if (c.no_target) import.ctx.engine.reset();
    run_lookup_import(import.plan, import.ctx);
    // The starting line comes first even when the setting itself is refused, so each failure gives
    // exactly two lines. ASSERT guards the indexes below.
    ASSERT_EQ(import.lines.size(), 2u);
    EXPECT_EQ(import.lines[0], "Load of single file started.");
    // Only the start and the end of the message are fixed. What stands between them, such as a
    // path in the scratch folder, differs from run to run.
    EXPECT_TRUE(import.lines[1].starts_with("Error loading file: " + file + " : ")) << import.lines[1];
    EXPECT_TRUE(import.lines[1].ends_with(c.error_end)) << import.lines[1];
    EXPECT_TRUE(import.messages.error_reported());
    const fs::path db = folder / "Quarrow.db";
    // A failure may come before there is a database file, so the check depends on one being there.
    // If it is, the import must not have left a new LookupTable behind, and a table that existed
    // before must still be there.
    if (fs::exists(db)) {
      EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE name = 'LookupTable'"),
                std::vector<std::string>{c.existing_table ? "int:1" : "int:0"});
    }
    // The sheet's row must not have gone in partly, with Code stored and Amount dropped.
    if (c.existing_table) {
      EXPECT_EQ(rows(db, "SELECT count(*) FROM LookupTable"), std::vector<std::string>{"int:0"});
    }
  }
}

TEST(LookupImport, IntoMariaDb) {
  const auto server = quarrow::test_support::test_mariadb_server();
  if (!server) GTEST_SKIP() << "no test MariaDB server (scripts/test starts one)";
  // The process id keeps test processes running at the same time on one server out of each other's
  // database.
  const std::string database = "quarrow_lookup" + std::to_string(getpid());
  // Makes a double-quoted YAML scalar: a quote or backslash gets a backslash before it, so a"b
  // becomes "a\"b". A password with such characters would otherwise break the config file or
  // change its value.
  const auto quoted = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  const quarrow::test_support::NamedConfig mysql{
      .name = "MYSQL",
      .export_type = "mysql",
      .more = {{"SERVERNAME", quoted(server->host + ":" + std::to_string(server->port))},
               {"USERNAME", quoted(server->user)},
               {"PASSWORD", quoted(server->password)},
               {"DATABASE", database}}};
  WorkingFolder folder(config_yaml("", "MINIMAL", mysql.text()));
  python({"make", base::utf8_of(folder / "lookup.xlsx"), kWorkbook});
  for (int run_number = 0; run_number < 2; ++run_number) {
    const auto run = folder.run({"lookup", "MYSQL"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(has_line(quarrow::test_support::lines_of(run.out), "XLSX file lookup.xlsx loaded into database"))
        << run.out;
  }
  // Connected only after the runs, because no line here creates the database beforehand.
  quarrow::test_support::MariaDbClient client(*server, database);
  std::vector<std::string> found;
  for (const auto& row : client.query("SELECT * FROM LookupTable")) {
    std::string line;
    for (const auto& cell : row) line += (line.empty() ? "" : " | ") + cell.value_or("null");
    found.push_back(line);
  }
  // Values as the server sends them in text form: the flag is 1 or 0, and the amount 2 comes
  // without the ".0" seen in SQLite.
  const std::vector<std::string> expected = {"1 | Alpha | x | A1 | 1.5 | 1", "2 | null | null | A2 | 2 | 0",
                                             "3 | null | y | A3 | null | 1"};
  EXPECT_EQ(found, twice(expected));
  std::vector<std::string> names;
  for (const auto& row : client.query("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                                      "DATABASE() AND table_name = 'LookupTable' ORDER BY ordinal_position"))
    names.push_back(row[0].value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"Code", "Name", "Unnamed: 2", "Code.1", "Amount", "Flag"}));
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "lookup.xlsx"}));
  // The checks above are EXPECTs, which do not leave the test, so the database is dropped even
  // after a failed comparison.
  client.execute("DROP DATABASE " + database);
}

// The same sheet into a PostgreSQL database made by the activation, twice:
// the rows are appended to "LookupTable".
TEST(LookupImport, IntoPostgreSql) {
  const auto server = quarrow::test_support::test_postgresql_server();
  if (!server) GTEST_SKIP() << "no test PostgreSQL server (scripts/test starts it)";
  const std::string database = "quarrow_lookup" + std::to_string(getpid());
  // Process ids come round again. A database left by an aborted run under the same name would add
  // its rows to the two imports expected here.
  quarrow::test_support::drop_postgresql_database(*server, database);
  const quarrow::test_support::NamedConfig postgresql{
      .name = "PG",
      .export_type = "PostgreSQL",
      .more = {{"SERVERNAME", "\"" + server->host + ":" + std::to_string(server->port) + "\""},
               {"USERNAME", "\"" + server->user + "\""},
               {"PASSWORD", "\"" + server->password + "\""},
               {"DATABASE", database}}};
  WorkingFolder folder(config_yaml("", "MINIMAL", postgresql.text()));
  python({"make", base::utf8_of(folder / "lookup.xlsx"), kWorkbook});
  for (int run_number = 0; run_number < 2; ++run_number) {
    const auto run = folder.run({"lookup", "PG"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(has_line(quarrow::test_support::lines_of(run.out), "XLSX file lookup.xlsx loaded into database"))
        << run.out;
  }
  std::vector<std::string> found;
  {
    // The block ends the client's life before the drop below, since PostgreSQL refuses to drop a
    // database that still has open connections.
    quarrow::test_support::PostgresClient client(*server, database);
    // The quotes are needed: PostgreSQL folds unquoted names to lower case and would look for
    // lookuptable.
    for (const auto& row : client.query("SELECT * FROM \"LookupTable\"")) {
      std::string line;
      for (const auto& cell : row) line += (line.empty() ? "" : " | ") + cell.value_or("null");
      found.push_back(line);
    }
    // Unlike MariaDB, PostgreSQL has a true boolean type, whose text form is t or f.
    const std::vector<std::string> expected = {"1 | Alpha | x | A1 | 1.5 | t", "2 | null | null | A2 | 2 | f",
                                               "3 | null | y | A3 | null | t"};
    EXPECT_EQ(found, twice(expected));
    std::vector<std::string> names;
    // In PostgreSQL table_schema is a schema within the connected database, hence current_schema()
    // where the MariaDB test asks for DATABASE(). Ordering by position makes the list comparable
    // with the sheet's header.
    for (const auto& row : client.query("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                                        "current_schema() AND table_name = 'LookupTable' ORDER BY ordinal_position"))
      names.push_back(row[0].value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"Code", "Name", "Unnamed: 2", "Code.1", "Amount", "Flag"}));
  }
  EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"Config.yaml", "Quarrow.lock", "Quarrow.log", "lookup.xlsx"}));
  quarrow::test_support::drop_postgresql_database(*server, database);
}

}  // namespace
}  // namespace quarrow::extras::test
