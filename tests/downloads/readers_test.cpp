// READERS above 1 changes how a run reads, never what it writes or says:
// `quarrow all` on the demo company at READERS 1 and at READERS 4, for every
// export type, gives the same outputs (every SQLite and MariaDB table's
// definition and rows, every file byte for byte) and the same console and
// log lines but for the time stamps and the running time. Nor does a memory
// budget that the tables exceed (MEMORYBUDGET 0: every finished block of
// every table goes to the spill file), at READERS 1 and 4.
#include <sqlite3.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/platform.h"
#include "support/demo_company.h"
#include "support/mariadb_server.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::downloads {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

constexpr const char* kDatabase = "quarrow_readers";

std::string config_yaml(const std::string& exporttype, const std::string& readers, const std::string& more,
                        const std::string& top = "") {
  return "LOGLEVEL: DEBUG\nDEFAULTCONFIG: DEMO\n" + top +
         "FILTERDELETED: \"YES\"\nFILTERCOMPLETED: \"NO\"\nFILTERINACTIVE: \"NO\"\n"
         "FILTERINVOICES: \"\"\nFILTERSOS: \"\"\nFILTERPOS: \"\"\nFILTERAUDITTRAIL: \"\"\n"
         "CSVQUOTES: MINIMAL\nLOADLOOKUPTABLE: lookup.xlsx\n"
         "CONFIGS:\n  DEMO:\n    DSN: " + test_support::demo_company().dsn +
         "\n    UID: manager\n    PWD: \"\"\n    EXPORT_TYPE: " + exporttype + "\n    PREFIX: \"p_\"\n" + readers + more;
}

// Every table of an SQLite file: its definition, then each row, each cell
// with its storage class (floating values by their bits).
std::string sqlite_dump(const fs::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(quarrow::base::utf8_of(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  std::string out;
  const auto each_row = [&](const std::string& query, auto&& row) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  };
  each_row("SELECT sql FROM sqlite_master WHERE type <> 'table' AND sql IS NOT NULL ORDER BY name", [&](sqlite3_stmt* st) {
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out += '\n';
  });
  std::vector<std::string> tables;
  each_row("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name", [&](sqlite3_stmt* st) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    out += '\n';
  });
  for (const auto& t : tables) {
    out += "-- " + t + "\n";
    each_row("SELECT * FROM \"" + t + "\"", [&](sqlite3_stmt* st) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: out += "null"; break;
          case SQLITE_INTEGER: out += "i" + std::to_string(sqlite3_column_int64(st, c)); break;
          case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(st, c);
            uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            out += "f" + std::to_string(bits);
            break;
          }
          default:
            out += "t" + std::string(reinterpret_cast<const char*>(sqlite3_column_blob(st, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c)));
        }
        out += '|';
      }
      out += '\n';
    });
  }
  sqlite3_close(db);
  return out;
}

// Every table of the MariaDB database: its definition and its rows in row-number order.
std::string mariadb_dump(const test_support::MariaDbServer& server) {
  test_support::MariaDbClient client(server, kDatabase);
  std::string out;
  for (const auto& table : client.query("SHOW TABLES")) {
    const std::string name = table.at(0).value();
    out += client.query("SHOW CREATE TABLE `" + name + "`").at(0).at(1).value() + "\n";
    for (const auto& row : client.query("SELECT * FROM `" + name + "` ORDER BY `index`")) {
      for (const auto& cell : row) out += (cell ? "v" + *cell : std::string("null")) + "|";
      out += '\n';
    }
  }
  return out;
}

// The parts of a workbook but the time stamps of its document properties.
std::map<std::string, std::string> workbook_parts(const fs::path& file) {
  std::map<std::string, std::string> parts;
  int error = 0;
  zip_t* archive = zip_open(quarrow::base::utf8_of(file).c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << file;
  if (!archive) return parts;
  const std::regex stamp("<dcterms:(created|modified)[^<]*</dcterms:(created|modified)>");
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    if (std::string(st.name) == "docProps/core.xml") bytes = std::regex_replace(bytes, stamp, "");
    parts[st.name] = bytes;
  }
  zip_close(archive);
  return parts;
}

// Console or log lines with the working folder as {folder}, without the log's
// time stamps and without the running time.
std::vector<std::string> comparable(const std::string& text, const fs::path& folder, bool log) {
  std::vector<std::string> lines;
  for (std::string line : test_support::lines_of(text)) {
    if (log) line = line.substr(std::min(line.size(), line.find(" | ")));
    if (line.find("Program execution ended. Running time: ") != std::string::npos) continue;
    for (size_t at; (at = line.find(folder.string())) != std::string::npos;) line.replace(at, folder.string().size(), "{folder}");
    lines.push_back(line);
  }
  return lines;
}

struct Outputs {
  std::vector<std::string> console;
  std::vector<std::string> log;
  std::map<std::string, std::string> files;  // name: bytes, or a workbook part, or the dump of a database
};

Outputs run_all(const std::string& exporttype, const std::string& readers, const std::string& more,
                const std::optional<test_support::MariaDbServer>& server, const std::string& top = "") {
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml(exporttype, readers, more, top));
  if (server) test_support::MariaDbClient(*server).execute(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  Outputs o{comparable(run.out, folder.path(), false), comparable(folder.read("Quarrow.log"), folder.path(), true), {}};
  EXPECT_NE(std::find(o.console.begin(), o.console.end(), "Number of data exports run: 34"), o.console.end());
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "Config.yaml" || name == "Quarrow.log" || entry.is_directory()) continue;
    if (name.ends_with(".db")) {
      o.files[name] = sqlite_dump(entry.path());
    } else if (name.ends_with(".xlsx")) {
      for (auto& [part, bytes] : workbook_parts(entry.path())) o.files[name + ":" + part] = std::move(bytes);
    } else {
      o.files[name] = folder.read(name);
    }
  }
  if (server) o.files["mariadb"] = mariadb_dump(*server);
  return o;
}

// The outputs and lines of `all` at READERS 1 and 4, and at both with every
// table spilled, compared.
void expect_same_at_readers_1_and_4(const std::string& exporttype,
                                    const std::optional<test_support::MariaDbServer>& mysql) {
  std::string more;
  if (mysql)
    more = std::string("    DATABASE: ") + kDatabase + "\n    SERVERNAME: \"127.0.0.1:" + std::to_string(mysql->port) +
           "\"\n    USERNAME: \"" + mysql->user + "\"\n    PASSWORD: \"" + mysql->password + "\"\n";
  const Outputs one = run_all(exporttype, "", more, mysql);  // READERS missing: 1
  EXPECT_GT(one.files.size(), 0u);
  const std::vector<std::pair<std::string, Outputs>> others = {
      {"READERS 4", run_all(exporttype, "    READERS: 4\n", more, mysql)},
      {"spilled", run_all(exporttype, "", more, mysql, "MEMORYBUDGET: 0\n")},
      {"spilled, READERS 4", run_all(exporttype, "    READERS: 4\n", more, mysql, "MEMORYBUDGET: 0\n")},
  };
  for (const auto& [what, other] : others) {
    SCOPED_TRACE(what);
    EXPECT_EQ(other.console, one.console);
    EXPECT_EQ(other.log, one.log);
    ASSERT_EQ(other.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
      const auto found = other.files.find(name);
      ASSERT_NE(found, other.files.end()) << name;
      EXPECT_TRUE(found->second == bytes) << name << " differs";
    }
  }
  if (mysql) test_support::MariaDbClient(*mysql).execute(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
}

TEST(Readers, AllAtReaders1And4GivesTheSameOutputsAndLinesForEveryExportType) {
  test_support::demo_company();  // the DSN for the runs
  for (const char* exporttype : {"sqlite", "csv", "tab", "xml", "json", "excel"}) {
    SCOPED_TRACE(exporttype);
    expect_same_at_readers_1_and_4(exporttype, std::nullopt);
  }
  // MySQL by local data, and by INSERT with its one Info line where the server refuses local data.
  const auto server = test_support::test_mariadb_server();
  const auto without_local_data = test_support::test_mariadb_server_without_local_infile();
  if (!server || !without_local_data) GTEST_SKIP() << "no test MariaDB servers (scripts/test starts them): mysql not compared";
  for (const auto& mysql : {server, without_local_data}) {
    SCOPED_TRACE("mysql on port " + std::to_string(mysql->port));
    expect_same_at_readers_1_and_4("mysql", mysql);
  }
}

}  // namespace
}  // namespace quarrow::downloads
