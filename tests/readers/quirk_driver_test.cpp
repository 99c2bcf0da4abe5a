// read_result_table through the quirk driver (tests/readers/quirk_driver):
// with each quirk of a real driver switched on, every source table reads as
// through the SQLite ODBC driver itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/odbc_reader.h"
#include "readers/odbc_reader_limits.h"
#include "source_tables.h"
#include "support/demo_company.h"
#include "support/paths.h"
#include "support/process.h"

namespace quarrow::readers {
namespace {

// A connection through the quirk driver with `quirk` switched on (the driver
// reads it when the connection is made).
OdbcConnection open_with_quirk(const std::string& quirk) {
  const test_support::DemoCompany& demo = test_support::demo_company();
  test_support::set_environment("QUARROW_TEST_DRIVER_QUIRK", quirk);
  OdbcConnection connection = OdbcConnection::open("DSN=" + demo.dsn + "Quirks;");
  test_support::set_environment("QUARROW_TEST_DRIVER_QUIRK", "");
  return connection;
}

class QuirkDriver : public ::testing::Test {
 protected:
  void SetUp() override {
if (!test_support::quirk_driver()) GTEST_SKIP() << "the quirk driver is not built here";
  }
};

TEST_F(QuirkDriver, EveryQuirkGivesTheTablesOfThePlainDriver) {
  OdbcConnection plain = OdbcConnection::open(test_support::demo_company().connection_string());
  std::vector<table::ResultTable> expected;
  for (const char* name : kSourceTables) expected.push_back(read_result_table("SELECT * FROM " + std::string(name), plain));
  for (const char* quirk :
       {"", "unwritten-indicators", "no-wide-characters", "no-row-arrays", "row-arrays-of-7", "no-total"}) {
    SCOPED_TRACE(quirk);
    OdbcConnection connection = open_with_quirk(quirk);
    // Row by row too, where indicators are reused from one row to the next.
    for (const ReaderLimits& limits : {ReaderLimits{}, ReaderLimits{.max_block_rows = 1}}) {
      for (size_t t = 0; t < std::size(kSourceTables); ++t) {
        SCOPED_TRACE(kSourceTables[t]);
        const std::string query = "SELECT * FROM " + std::string(kSourceTables[t]);
        EXPECT_TRUE(same_tables(read_result_table(query, connection, {}, limits), expected[t]));
      }
    }
    // What the reader learnt of the driver, to be reported once.
    const std::vector<std::string>& notes = connection.driver_traits().notes;
    if (std::string(quirk) == "no-wide-characters") {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0],
                "The data source's driver refuses texts as wide characters ([HY003] [Quirks]Program type out of "
                "range): this connection reads them as 8-bit characters.");
    } else {
      EXPECT_TRUE(notes.empty()) << notes.front();
    }
  }
}

// Texts read as 8-bit characters, decided by column: a column of texts that
// are all UTF-8 is UTF-8; one of which one text is not is Windows-1252 in
// every text, those whose bytes would also pass as UTF-8 included ("Ã©tÃ©",
// "Â£10"), and stays so on the connection, each such column noted once.
TEST_F(QuirkDriver, EightBitTextsAreDecodedByColumn) {
  OdbcConnection connection = open_with_quirk("no-wide-characters");
  const std::string query =
      "SELECT CAST(X'436166C3A920E282AC' AS TEXT) AS utf8, CAST(X'C3A974C3A9' AS TEXT) AS cp1252"
      " UNION ALL SELECT CAST(X'C2A3' AS TEXT), CAST(X'43616680E9209F' AS TEXT)"
      " UNION ALL SELECT 'plain', CAST(X'C2A33130' AS TEXT)"
      " UNION ALL SELECT NULL, CAST(X'81418D' AS TEXT)";
  const table::ResultTable table = read_result_table(query, connection);
  const std::vector<std::vector<const char*>> expected{
      {"Caf\xC3\xA9 \xE2\x82\xAC", "\xC2\xA3", "plain", nullptr},
      {"\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9", "Caf\xE2\x82\xAC\xC3\xA9 \xC5\xB8", "\xC3\x82\xC2\xA3" "10",
       "\xC2\x81" "A\xC2\x8D"}};
  for (size_t c = 0; c < expected.size(); ++c)
    for (size_t r = 0; r < expected[c].size(); ++r) {
      if (!expected[c][r]) EXPECT_TRUE(table.columns()[c].is_missing(r));
      else EXPECT_EQ(table::ColumnReader(table.columns()[c]).at(r).text, expected[c][r]) << c << "/" << r;
    }
  // Kept on the connection: the column's UTF-8 bytes of a later read are Windows-1252 too.
  const table::ResultTable later = read_result_table("SELECT CAST(X'C3A9' AS TEXT) AS cp1252, CAST(X'C3A9' AS TEXT) AS utf8", connection);
  EXPECT_EQ(table::ColumnReader(later.columns()[0]).at(0).text, "\xC3\x83\xC2\xA9");
  EXPECT_EQ(table::ColumnReader(later.columns()[1]).at(0).text, "\xC3\xA9");
  EXPECT_EQ(connection.driver_traits().notes,
            (std::vector<std::string>{
                "The data source's driver refuses texts as wide characters ([HY003] [Quirks]Program type out of "
                "range): this connection reads them as 8-bit characters.",
                "Column cp1252 holds texts that are not valid UTF-8: on this connection its texts are read as "
                "Windows-1252."}));
}

// Refused by SQLGetData (a long text, never bound) on a connection whose
// driver was not asked beforehand: the same decision, the same values.
TEST_F(QuirkDriver, WideCharactersRefusedBySqlGetData) {
  const std::string query = "SELECT WEB_DETAILS, STOCK_CODE, DESCRIPTION FROM STOCK";
  OdbcConnection plain = OdbcConnection::open(test_support::demo_company().connection_string());
  OdbcConnection connection = open_with_quirk("no-wide-characters");
  connection.driver_traits().probed = true;
  const ReaderLimits getdata_only{.bind_after_long_columns = false};
  EXPECT_TRUE(same_tables(read_result_table(query, connection, {}, getdata_only), read_result_table(query, plain)));
  ASSERT_EQ(connection.driver_traits().notes.size(), 1u);
  EXPECT_EQ(connection.driver_traits().notes[0],
            "The data source's driver refuses texts as wide characters ([07006] [Quirks]Received an unsupported "
            "type from the data source.\nIt cannot be read.): this connection reads them as 8-bit characters.");
}

// A failure that is not about texts stays the driver's own, and the
// connection goes on reading texts as wide characters.
TEST_F(QuirkDriver, AFetchThatFailsMidTableFailsTheRead) {
  OdbcConnection connection = open_with_quirk("fetch-fails:08S01");
  try {
    read_result_table("SELECT * FROM AUDIT_SPLIT", connection, {}, ReaderLimits{.max_block_rows = 7});
    FAIL() << "no failure";
  } catch (const OdbcFailure& failure) {
    EXPECT_STREQ(failure.what(), "[08S01] [Quirks]The connection to the data source was lost\nin the middle of a table.");
  }
  EXPECT_FALSE(connection.driver_traits().narrow_texts);
  EXPECT_TRUE(connection.driver_traits().notes.empty());
}

// A read that fails again once texts are 8-bit characters fails with its
// own text, not with the refusal of wide characters that came first; the
// connection then reads texts as before.
TEST_F(QuirkDriver, AFailureAfterTheRetryWithEightBitTextsIsItsOwn) {
  OdbcConnection connection = open_with_quirk("no-wide-characters-fetch-fails:22012");
  connection.driver_traits().probed = true;  // the refusal comes with the read itself
  try {
    read_result_table("SELECT * FROM AUDIT_SPLIT", connection, {}, ReaderLimits{.max_block_rows = 7});
    FAIL() << "no failure";
  } catch (const OdbcFailure& failure) {
    EXPECT_STREQ(failure.what(), "[22012] [Quirks]The connection to the data source was lost\nin the middle of a table.");
  }
  EXPECT_FALSE(connection.driver_traits().narrow_texts);
  EXPECT_TRUE(connection.driver_traits().notes.empty());
}

}  // namespace
}  // namespace quarrow::readers
