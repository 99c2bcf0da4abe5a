#include "downloads/query_guard.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace quarrow::downloads {
namespace {

// Queries that are sent, and the statement sent for each.
TEST(QueryGuard, ReadingStatementsAreSentAsWritten) {
  struct Case {
    const char* query;
    const char* sent;
  };
  const Case cases[] = {
      {"SELECT * FROM STOCK WHERE STOCK_CAT = 1", nullptr},
      {"select * from STOCK", nullptr},
      {"  -- the products\n/* all */ SELECT * FROM STOCK", nullptr},
      {"WITH s AS (SELECT * FROM STOCK) SELECT * FROM s", nullptr},
      {"((SELECT 1 AS X))", nullptr},
      {"SELECT 1 AS X", nullptr},
      {"SELECT * FROM TAX_CODE WHERE 1 = 0", nullptr},
      {"SELECT * FROM STOCK -- all products", nullptr},
      {"SELECT * FROM STOCK\n-- all products", nullptr},
      {"SELECT * FROM INVOICE # note", nullptr},
      {"SELECT * FROM STOCK;", "SELECT * FROM STOCK"},
      {"SELECT * FROM STOCK ; -- done\n", "SELECT * FROM STOCK "},
      // Words of the refused list inside quotes, names and comments, or as parts of longer words.
      {"SELECT 'DELETE; DROP' AS \"UPDATE\", `STOCK CODE` FROM STOCK -- DELETE", nullptr},
      {"SELECT RECORD_CREATE_DATE, DELETED_FLAG, UPDATED FROM STOCK", nullptr},
      {"SELECT 'it''s' AS A, \"a\"\"b\" FROM STOCK /* don't */", nullptr},
      {"SELECT [STOCK CODE] FROM STOCK", nullptr},
      // The string and number functions of refused words' names.
      {"SELECT REPLACE(DESCRIPTION, 'a', 'b'), TRUNCATE(SALES_PRICE, 1), INSERT(NAME, 1, 0, 'x') FROM STOCK", nullptr},
      {"SELECT * FROM STOCK WHERE DESCRIPTION LIKE '%?%'", nullptr},
      {"SELECT * FROM STOCK WHERE STOCK_CODE = 'A\\\\B'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(reading_statement(c.query, "STOCK"), c.sent ? c.sent : c.query);
  }
}

// Queries that are refused, and a part of the reason.
TEST(QueryGuard, AnythingButOneReadingStatementIsRefused) {
  struct Case {
    const char* query;
    const char* reason;
  };
  const Case cases[] = {
      {"DELETE FROM STOCK", "is not a SELECT statement"},
      {"SELECTED", "is not a SELECT statement"},
      {"-- only a comment", "is not a SELECT statement"},
      {"", "is not a SELECT statement"},
      {"'SELECT' FROM STOCK", "is not a SELECT statement"},
      {" /* copy */ ( -- first\nINSERT INTO STOCK SELECT * FROM STOCK)", "is not a SELECT statement"},
      // Data-changing statements inside a reading one.
      {"WITH x AS (SELECT 1) DELETE FROM FUND RETURNING FUND_ID", "holds DELETE outside quotes"},
      {"WITH d AS (DELETE FROM STOCK RETURNING *) SELECT * FROM d", "holds DELETE outside quotes"},
      {"WITH x AS (SELECT 1) update STOCK set DESCRIPTION = 'x' RETURNING *", "holds UPDATE outside quotes"},
      {"WITH x AS (SELECT 1) INSERT INTO FUND SELECT * FROM FUND RETURNING *", "holds INSERT outside quotes"},
      {"WITH x AS (SELECT 1) REPLACE INTO FUND SELECT * FROM FUND RETURNING *", "holds REPLACE outside quotes"},
      {"SELECT * INTO newtable FROM FUND", "holds INTO outside quotes"},
      {"SELECT * FROM FUND INTO OUTFILE 'x.txt'", "holds INTO outside quotes"},
      {"SELECT * FROM FUND INTO DUMPFILE 'x.bin'", "holds INTO outside quotes"},
      {"SELECT * FROM FUND FOR UPDATE", "holds UPDATE outside quotes"},
      {"SELECT 1; ATTACH DATABASE 'x' AS y", "more than one statement"},
      {"SELECT * FROM FUND; DELETE FROM FUND", "more than one statement"},
      {"SELECT * FROM FUND; SELECT * FROM STOCK", "more than one statement"},
      {"SELECT 1;;", "more than one statement"},
      {"SELECT 1 EXEC('x')", "holds EXEC outside quotes"},
      {"SELECT 1 PRAGMA writable_schema", "holds PRAGMA outside quotes"},
      // Executable comments are code.
      {"/*!DELETE FROM FUND WHERE 1 = */ (SELECT 1)", "run as code"},
      {"SELECT 1 /*M!100000 , 2 */", "run as code"},
      {"SELECT 1 /*!50000 INTO OUTFILE 'x' */", "run as code"},
      // Texts that end inside a quote or comment.
      {"SELECT * FROM INVOICE /* note", "ends inside a comment"},
      {"SELECT * FROM INVOICE WHERE NAME = 'x", "ends inside a quoted text"},
      {"SELECT \"a FROM INVOICE", "ends inside a quoted text"},
      {"SELECT `a FROM INVOICE", "ends inside a quoted text"},
      {"SELECT [a FROM INVOICE", "ends inside a quoted text"},
      // What one dialect reads as quoted, another reads as code.
      {"SELECT 'a\\' ; DELETE FROM FUND; -- '", "more than one statement"},   // standard: the quote ends at the backslash
      {"SELECT 'a\\'' , 1 -- ' ; DELETE FROM FUND", "more than one statement"},  // MySQL: the quote goes on past the ''
      {"SELECT \"a\\\" ; DELETE FROM FUND; -- \"", "more than one statement"},
      {"SELECT $$ ' $$; DELETE FROM FUND; --'", "more than one statement"},  // PostgreSQL's dollar quotes
      {"SELECT 1 /* /* */ DELETE FROM FUND */", "outside quotes"},   // nested for PostgreSQL only
      {"SELECT 1 --1; DELETE FROM FUND", "more than one statement"},         // MySQL: -- needs a blank after it
      {"SELECT 1 # [ \n ; DELETE FROM FUND ]", "more than one statement"},
      {"SELECT [a] ; DELETE FROM FUND ; --]", "more than one statement"},
      {"SELECT E'\\'' ; DELETE FROM FUND; -- '", "more than one statement"},
      // Parameter markers belong to the filters' values.
      {"SELECT * FROM STOCK WHERE STOCK_CODE = ?", "parameter marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      const std::string sent = reading_statement(c.query, "FUND");
      ADD_FAILURE() << "sent: " << sent;
    } catch (const Failure& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with("the configured query for FUND ")) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace quarrow::downloads
