/*
 * Turns a run's results into text that can be compared between runs. One function opens an SQLite
 * file read-only and appends definitions and then cells to a single string, each query going
 * through one local helper. The other splits console or log text with lines_of and strips what
 * differs between runs. Database errors are recorded as gtest expectations and do not stop the
 * dump.
 */
#include "support/output_dump.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/platform.h"
#include "support/quarrow_process.h"

namespace quarrow::test_support {

namespace fs = std::filesystem;

std::string sqlite_dump(const fs::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(quarrow::base::utf8_of(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
  std::string out;
  // When preparing fails, st stays null: the loop is skipped and sqlite3_finalize does nothing
  // with a null statement.
  const auto each_row = [&](const std::string& query, auto&& row) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  };
  // Indexes that SQLite makes itself for constraints have a null sql; the filter keeps that null
  // from reaching the string append.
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
      // Each cell ends in a bar, so a row of 1, NULL and the text ab becomes "i1|null|tab|".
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
            // Text and blobs share the mark t; taking the length from SQLite keeps zero bytes
            // inside a value.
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

std::vector<std::string> comparable_lines(const std::string& text, const fs::path& folder, bool log) {
  std::vector<std::string> lines;
  for (std::string line : test_support::lines_of(text)) {
    // Without a separator, find gives npos and min cuts the line to nothing; otherwise the rest
    // still begins with " | ".
    if (log) line = line.substr(std::min(line.size(), line.find(" | ")));
    if (line.find("Program execution ended. Running time: ") != std::string::npos) continue;
    for (size_t at; (at = line.find(base::utf8_of(folder))) != std::string::npos;) line.replace(at, base::utf8_of(folder).size(), "{folder}");
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quarrow::test_support
