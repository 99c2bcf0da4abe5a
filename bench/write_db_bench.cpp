// Writes a table of 10 columns (1,000,000 rows unless given) into SQLite and,
// when a MariaDB server is named by QUARROW_TEST_MARIADB_PORT/_USER/_PASSWORD
// (scripts/test's private server), into MariaDB, and prints rows/s beside
// bare loops over the same values (the floors): a prepared-insert loop for
// both, and for MariaDB a LOAD DATA LOCAL INFILE fed from memory, which is
// how the target loads. Best of ROUNDS (6 unless given; a shared machine
// needs several) for each; SQLite's replace both into a new file and over the
// table it wrote before. With QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT (the
// second server of scripts/test, which refuses local data) also the replace
// by INSERT statements.
//   write_db_bench [rows] [rounds]
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/failure.h"
#include "table/cell_text.h"
#include "table/column_builder.h"
#include "writers/targets.h"

namespace {

using namespace quarrow::writers;
using namespace quarrow::table;
using Clock = std::chrono::steady_clock;

// The raw values, kept for the floor loops, and the same values as a ResultTable.
struct Data {
  size_t rows = 0;
  std::vector<int64_t> id, qty;
  std::vector<double> price, discount;  // discount: NaN marks a missing value
  std::vector<std::string> code, name, memo;
  // A vector<bool> packs its bits, so no pointer into it can be bound. The floors read each flag
  // by value and turn it into 0 or 1.
  std::vector<bool> active;
  std::vector<quarrow::table::DateTime> stamp;
  std::vector<quarrow::table::Date> day;
  quarrow::table::ResultTable table;
};

// Fills the vectors and the column builders in one pass, so that row i of the floors and row i of
// the table hold the same values. Everything is derived from i, so a given row count gives the
// same data on each run.
Data make_data(size_t rows) {
  Data d;
  d.rows = rows;
  quarrow::table::ColumnBuilder b_id("ID"), b_code("STOCK_CODE"), b_name("DESCRIPTION"), b_price("SALES_PRICE"), b_qty("QTY"),
      b_discount("DISCOUNT"), b_active("ACTIVE"), b_stamp("RECORD_MODIFY_DATE"), b_day("LAST_SALE_DATE"),
      b_memo("MEMO");
  // Pointers let one loop reach builders that are separate locals. Reserving first keeps growth
  // out of the fill.
  for (quarrow::table::ColumnBuilder* b : {&b_id, &b_code, &b_name, &b_price, &b_qty, &b_discount, &b_active, &b_stamp, &b_day, &b_memo})
    b->reserve(rows);
  const quarrow::table::DateTime base = quarrow::table::make_datetime(quarrow::table::date_from_civil({2024, 1, 1}), quarrow::table::TimeOfDay{0});
  for (size_t i = 0; i < rows; ++i) {
    const auto n = static_cast<int64_t>(i);
    d.id.push_back(n);
    d.code.push_back("STK" + std::to_string(100000 + i));
    d.name.push_back("Product number " + std::to_string(i) + " of the range");
    // Prices repeat every 10,000 rows: row 12,345 gives 2345 / 100 = 23.45.
    d.price.push_back(static_cast<double>(i % 10000) / 100.0);
    d.qty.push_back(n % 977);
    // Rows 0, 7, 14 and so on have no discount. Row 8 gets 8 and row 31 gets 31 % 30 = 1.
    d.discount.push_back(i % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i % 30));
    d.active.push_back(i % 3 != 0);
    // One minute per row, in nanoseconds: row 1,440 falls on 2024-01-02 00:00. The product fits
    // int64_t up to about 153 million rows.
    d.stamp.push_back(quarrow::table::add_nanos(base, n * 60'000'000'000));
    d.day.push_back(quarrow::table::Date{19723 + static_cast<int32_t>(i % 365)});
    // Every fifth memo is an empty text, not a missing value, so the loads must keep the two
    // apart.
    d.memo.push_back(i % 5 == 0 ? "" : "Memo text for line " + std::to_string(i));
    b_id.append_integer(n);
    b_code.append_text(d.code.back());
    b_name.append_text(d.name.back());
    b_price.append_floating(d.price.back());
    b_qty.append_integer(d.qty.back());
    // Uses the same i % 7 test as the vector above, so both copies miss the same rows. The builder
    // takes whole numbers where the vector holds doubles; the values are equal.
    if (i % 7 == 0) b_discount.append_missing();
    else b_discount.append_integer(static_cast<int64_t>(i % 30));
    b_active.append_boolean(d.active.back());
    b_stamp.append_datetime(d.stamp.back());
    b_day.append_date(d.day.back());
    b_memo.append_text(d.memo.back());
  }
  std::vector<quarrow::table::Column> cols;
  // This order sets the table's column order and must match kColumns after its leading "index".
  // finish() is called on an rvalue, so the builders are spent afterwards.
  for (quarrow::table::ColumnBuilder* b : {&b_id, &b_code, &b_name, &b_price, &b_qty, &b_discount, &b_active, &b_stamp, &b_day, &b_memo})
    cols.push_back(std::move(*b).finish());
  d.table = quarrow::table::ResultTable(std::move(cols), quarrow::table::sequential_rownumbers(rows));
  return d;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(const char* what, size_t rows, double s) {
  // Divides the row count by the seconds: 1,000,000 rows in 2.5 s print as 400000 rows/s. A time
  // taken over fewer rows must be scaled up before it comes here.
  std::printf("%-44s %10.0f rows/s  (%.2f s)\n", what, static_cast<double>(rows) / s, s);
}

// Eleven columns: the row number, then the ten of make_data in their order. Both floors with
// prepared inserts need as many placeholders, and LoadFloorRows::fill writes its fields in this
// order. The double quotes suit SQLite, where INDEX is a keyword; the MariaDB floors swap them for
// backticks.
constexpr const char* kColumns =
    "(\"index\" BIGINT, ID BIGINT, STOCK_CODE TEXT, DESCRIPTION TEXT, SALES_PRICE FLOAT, QTY BIGINT, "
    "DISCOUNT FLOAT, ACTIVE BOOLEAN, RECORD_MODIFY_DATE DATETIME, LAST_SALE_DATE DATE, MEMO TEXT)";

// The floor: one transaction, one prepared statement, values bound straight
// from plain vectors, the date-and-time and date formatted as the target does.
double sqlite_floor(const Data& d, const std::filesystem::path& path) {
  // Each round starts from a new file, so CREATE TABLE meets no earlier floor table. Removing a
  // file that does not exist is no error.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const auto t = Clock::now();
  sqlite3_exec(db, (std::string("CREATE TABLE floor ") + kColumns).c_str(), nullptr, nullptr, nullptr);
  // Without an open transaction SQLite would commit after each insert, and the loop would mostly
  // time those commits.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO floor VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
  // Declared outside the loop so that clear() keeps their capacity and later rows need no new
  // allocation.
  std::string stamp, day;
  for (size_t i = 0; i < d.rows; ++i) {
    sqlite3_bind_int64(st, 1, static_cast<int64_t>(i));
    sqlite3_bind_int64(st, 2, d.id[i]);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying. That holds because the text
    // stays unchanged in d until the step has run.
    sqlite3_bind_text(st, 3, d.code[i].data(), static_cast<int>(d.code[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 4, d.name[i].data(), static_cast<int>(d.name[i].size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 5, d.price[i]);
    sqlite3_bind_int64(st, 6, d.qty[i]);
    // NaN is the one value that differs from itself, so this test picks out the missing discounts.
    if (d.discount[i] != d.discount[i]) sqlite3_bind_null(st, 7);
    else sqlite3_bind_double(st, 7, d.discount[i]);
    sqlite3_bind_int(st, 8, d.active[i] ? 1 : 0);
    stamp.clear();
    quarrow::table::append_datetime(stamp, d.stamp[i], 6);
    // Also bound without a copy: stamp must not change between here and sqlite3_step. The next
    // clear() comes after the step, and the new text is bound before the next one.
    sqlite3_bind_text(st, 9, stamp.data(), static_cast<int>(stamp.size()), SQLITE_STATIC);
    day.clear();
    quarrow::table::append_date(day, d.day[i]);
    sqlite3_bind_text(st, 10, day.data(), static_cast<int>(day.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 11, d.memo[i].data(), static_cast<int>(d.memo[i].size()), SQLITE_STATIC);
    // An INSERT returns no rows, so one step runs it to SQLITE_DONE; another result is an error.
    if (sqlite3_step(st) != SQLITE_DONE) throw quarrow::Failure(sqlite3_errmsg(db));
    // A stepped statement must be reset before its parameters can be bound again for the next row.
    sqlite3_reset(st);
  }
  // Finalized before the close, because sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // Read after COMMIT, so that writing out the transaction counts, and before the close, which
  // does not.
  const double s = seconds_since(t);
  sqlite3_close(db);
  return s;
}

struct Server {
  std::string host = "127.0.0.1", user, password;
  unsigned port = 0;
};

// Runs one statement and throws the server's message when it fails. It fetches no result, so it
// suits only statements that return no rows; a pending result set would block the next command on
// the connection.
void mysql_run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw quarrow::Failure(mysql_error(m));
}

// The floor: one transaction, one prepared statement executed per row.
double mariadb_floor(const Data& d, const Server& s, const std::string& database, size_t rows) {
  // The rows argument may be smaller than d.rows but not larger, since it bounds the indexes into
  // the vectors.
  MYSQL* m = mysql_init(nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), database.c_str(), s.port, nullptr, 0))
    throw quarrow::Failure(mysql_error(m));
  // The clock starts after connecting but before DROP and CREATE, so the table's creation counts
  // here, unlike in mariadb_load_floor.
  const auto t = Clock::now();
  std::string columns = kColumns;
  // Turns "index" in double quotes, 7 characters with them, into the backtick form, because
  // MariaDB by default reads double quotes as a string. The replacement no longer matches the
  // search, so the loop ends.
  for (size_t at; (at = columns.find("\"index\"")) != std::string::npos;) columns.replace(at, 7, "`index`");
  mysql_run(m, "DROP TABLE IF EXISTS floor");
  mysql_run(m, "CREATE TABLE floor " + columns);
  mysql_run(m, "START TRANSACTION");
  MYSQL_STMT* st = mysql_stmt_init(m);
  const std::string insert = "INSERT INTO floor VALUES (?,?,?,?,?,?,?,?,?,?,?)";
  if (mysql_stmt_prepare(st, insert.data(), insert.size()) != 0) throw quarrow::Failure(mysql_stmt_error(st));
  // Zeroed so that unset members, such as is_null on the other columns, stay null. The numeric and
  // date entries point at the locals above, which each row overwrites.
  MYSQL_BIND b[11] = {};
  int64_t index = 0, id = 0, qty = 0;
  double price = 0, discount = 0;
  signed char active = 0;
  my_bool discount_null = 0;
  MYSQL_TIME stamp{}, day{};
  unsigned long code_len = 0, name_len = 0, memo_len = 0;
  b[0].buffer_type = MYSQL_TYPE_LONGLONG; b[0].buffer = &index;
  b[1].buffer_type = MYSQL_TYPE_LONGLONG; b[1].buffer = &id;
  // Text columns get only a length here; their buffer is set row by row to point straight into d.
  b[2].buffer_type = MYSQL_TYPE_STRING; b[2].length = &code_len;
  b[3].buffer_type = MYSQL_TYPE_STRING; b[3].length = &name_len;
  b[4].buffer_type = MYSQL_TYPE_DOUBLE; b[4].buffer = &price;
  b[5].buffer_type = MYSQL_TYPE_LONGLONG; b[5].buffer = &qty;
  b[6].buffer_type = MYSQL_TYPE_DOUBLE; b[6].buffer = &discount; b[6].is_null = &discount_null;
  b[7].buffer_type = MYSQL_TYPE_TINY; b[7].buffer = &active;
  b[8].buffer_type = MYSQL_TYPE_DATETIME; b[8].buffer = &stamp;
  b[9].buffer_type = MYSQL_TYPE_DATE; b[9].buffer = &day;
  b[10].buffer_type = MYSQL_TYPE_STRING; b[10].length = &memo_len;
  for (size_t i = 0; i < rows; ++i) {
    index = static_cast<int64_t>(i);
    id = d.id[i];
    // The cast is needed because MYSQL_BIND takes a non-const pointer; for a parameter the client
    // only reads through it.
    b[2].buffer = const_cast<char*>(d.code[i].data()); code_len = d.code[i].size();
    b[3].buffer = const_cast<char*>(d.name[i].data()); name_len = d.name[i].size();
    price = d.price[i];
    qty = d.qty[i];
    discount_null = d.discount[i] != d.discount[i];
    // With discount_null set the server gets NULL and this value is ignored; the 0 merely keeps
    // NaN out of the buffer.
    discount = discount_null ? 0 : d.discount[i];
    active = d.active[i] ? 1 : 0;
    const quarrow::table::CivilDate sd = quarrow::table::civil_from_date(quarrow::table::date_of(d.stamp[i]));
    const quarrow::table::CivilTime stt = quarrow::table::civil_from_time(quarrow::table::time_of(d.stamp[i]));
    // Clears the fields not assigned below, the fraction of a second among them. The stamps fall
    // on whole minutes, so nothing is lost.
    stamp = MYSQL_TIME{};
    stamp.year = static_cast<unsigned>(sd.year); stamp.month = static_cast<unsigned>(sd.month);
    stamp.day = static_cast<unsigned>(sd.day); stamp.hour = static_cast<unsigned>(stt.hour);
    stamp.minute = static_cast<unsigned>(stt.minute); stamp.second = static_cast<unsigned>(stt.second);
    stamp.time_type = MYSQL_TIMESTAMP_DATETIME;
    const quarrow::table::CivilDate dd = quarrow::table::civil_from_date(d.day[i]);
    day = MYSQL_TIME{};
    day.year = static_cast<unsigned>(dd.year); day.month = static_cast<unsigned>(dd.month);
    day.day = static_cast<unsigned>(dd.day); day.time_type = MYSQL_TIMESTAMP_DATE;
    b[10].buffer = const_cast<char*>(d.memo[i].data()); memo_len = d.memo[i].size();
    // Bound again for each row because the client copies the MYSQL_BIND array when binding, so new
    // text pointers in b would otherwise go unseen.
    if (mysql_stmt_bind_param(st, b) != 0 || mysql_stmt_execute(st) != 0) throw quarrow::Failure(mysql_stmt_error(st));
  }
  mysql_stmt_close(st);
  mysql_run(m, "COMMIT");
  const double elapsed = seconds_since(t);
  mysql_run(m, "DROP TABLE floor");
  mysql_close(m);
  return elapsed;
}

// The floor of a local load: one transaction, one LOAD DATA LOCAL INFILE
// whose rows are formatted from the plain vectors as the server reads them,
// with nothing to escape (the values hold no tab, newline or backslash).
struct LoadFloorRows {
  // The rows are borrowed and must outlive the load. next is the first row not yet formatted; at
  // counts the bytes of chunk already handed to the client.
  const Data* d = nullptr;
  size_t rows = 0, next = 0;
  std::string chunk;
  size_t at = 0;

  // Replaces the chunk with the next rows, stopping once it holds 262,144 bytes; the last row is
  // written whole and may pass that mark. Row 7 begins with the fields 7, 7, STK100007, Product
  // number 7 of the range, 0.07, 7, \N, 1. When no rows are left the chunk stays empty, which
  // floor_read turns into the end of the data.
  void fill() {
    chunk.clear();
    at = 0;
    char buf[64];
    // to_chars writes the shortest digits that read back as the same double, so 23.45 goes out as
    // 23.45. The 64 bytes hold any int64_t or double in that form.
    const auto number = [&](auto v) { chunk.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr); };
    for (; next < rows && chunk.size() < (256u << 10); ++next) {
      const size_t i = next;
      number(static_cast<int64_t>(i));
      chunk += '\t';
      number(d->id[i]);
      chunk += '\t';
      chunk += d->code[i];
      chunk += '\t';
      chunk += d->name[i];
      chunk += '\t';
      number(d->price[i]);
      chunk += '\t';
      number(d->qty[i]);
      chunk += '\t';
      // An unquoted \N is how LOAD DATA reads NULL; an empty field would not mean that.
      if (d->discount[i] != d->discount[i]) chunk += "\\N";
      else number(d->discount[i]);
      chunk += '\t';
      chunk += d->active[i] ? '1' : '0';
      chunk += '\t';
      quarrow::table::append_datetime(chunk, d->stamp[i], 6);
      chunk += '\t';
      quarrow::table::append_date(chunk, d->day[i]);
      chunk += '\t';
      chunk += d->memo[i];
      chunk += '\n';
    }
  }
};

// The client passes the handler's userdata here, and whatever goes into *ptr comes back to
// floor_read. The file name is ignored, so no file is opened.
int floor_init(void** ptr, const char*, void* userdata) {
  *ptr = userdata;
  return 0;
}
// Hands over at most n bytes and refills only when the chunk is used up. With a chunk of 262,200
// bytes and n at 100,000, the calls return 100,000, 100,000 and 62,200, and the next one refills.
// A return of 0 tells the client that the data has ended.
int floor_read(void* ptr, char* out, unsigned int n) {
  auto* r = static_cast<LoadFloorRows*>(ptr);
  if (r->at == r->chunk.size()) r->fill();
  const size_t k = std::min<size_t>(n, r->chunk.size() - r->at);
  std::memcpy(out, r->chunk.data() + r->at, k);
  r->at += k;
  return static_cast<int>(k);
}
// Nothing to free: the rows object is a local of mariadb_load_floor.
void floor_end(void*) {}
int floor_error(void*, char* message, unsigned int length) {
  std::snprintf(message, length, "the floor's rows failed");
  return 2000;
}

double mariadb_load_floor(const Data& d, const Server& s, const std::string& database) {
  MYSQL* m = mysql_init(nullptr);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned int local = 1;
  // Must be set before connecting, since the client announces its support for local data during
  // the handshake.
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local);
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), database.c_str(), s.port, nullptr, 0))
    throw quarrow::Failure(mysql_error(m));
  // A new object per call, because next only moves forward and a used one would send no rows. It
  // must live until LOAD DATA returns, as the handler holds its address.
  LoadFloorRows rows;
  rows.d = &d;
  rows.rows = d.rows;
  mysql_set_local_infile_handler(m, floor_init, floor_read, floor_end, floor_error, &rows);
  std::string columns = kColumns;
  for (size_t at; (at = columns.find("\"index\"")) != std::string::npos;) columns.replace(at, 7, "`index`");
  mysql_run(m, "DROP TABLE IF EXISTS floor");
  mysql_run(m, "CREATE TABLE floor " + columns);
  // Started after CREATE TABLE, so this floor times the load and its commit alone.
  const auto t = Clock::now();
  mysql_run(m, "START TRANSACTION");
  mysql_run(m, "LOAD DATA LOCAL INFILE 'rows' INTO TABLE floor CHARACTER SET utf8mb4");
  mysql_run(m, "COMMIT");
  const double elapsed = seconds_since(t);
  mysql_run(m, "DROP TABLE floor");
  mysql_close(m);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  // At least one round, even for "0" or text that is no number; without one the best times would
  // keep their starting 1e300.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
  std::printf("building %zu rows x 10 columns...\n", rows);
  const Data data = make_data(rows);
  try {
    // The process id keeps runs at the same time out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("quarrow-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Best of `rounds` for each, taken in turns so that a busy moment of the
    // machine does not fall on one of them only.
    double floor = 1e300, replace = 1e300, again = 1e300, append = 1e300;
    for (int round = 0; round < rounds; ++round) {
      floor = std::min(floor, sqlite_floor(data, folder / "floor.db"));
      // With the file gone, the first replace below creates its table and the second finds it in
      // place. The target is made before the clock starts and goes out of scope with the round.
      std::filesystem::remove(folder / "Quarrow.db");
      auto target = make_sqlite_target(folder / "Quarrow.db");
      auto t = Clock::now();
      replace_database_table(target.get(), data.table, "SageProducts");
      replace = std::min(replace, seconds_since(t));
      t = Clock::now();
      replace_database_table(target.get(), data.table, "SageProducts");
      again = std::min(again, seconds_since(t));
      t = Clock::now();
      // The file is new in each round, so this append meets no LookupTable from an earlier one.
      append_database_table(target.get(), data.table, "LookupTable");
      append = std::min(append, seconds_since(t));
    }
    report("SQLite floor: bare prepared-insert loop", rows, floor);
    report("SQLite replace_database_table (with index)", rows, replace);
    // Rates are the inverse of times, so the floor's time goes on top: 2.0 s against 2.5 s gives
    // 80%.
    std::printf("SQLite: %.0f%% of the floor\n", 100.0 * floor / replace);
    report("SQLite replace over the earlier table", rows, again);
    std::printf("SQLite: %.0f%% of the floor\n", 100.0 * floor / again);
    report("SQLite append_database_table (no index)", rows, append);
    std::printf("SQLite: %.0f%% of the floor\n", 100.0 * floor / append);
    std::filesystem::remove_all(folder);

    const char* port = std::getenv("QUARROW_TEST_MARIADB_PORT");
    const char* user = std::getenv("QUARROW_TEST_MARIADB_USER");
    const char* password = std::getenv("QUARROW_TEST_MARIADB_PASSWORD");
    if (!port || !user || !password) {
      std::printf("MariaDB: skipped (no QUARROW_TEST_MARIADB_* server)\n");
      return 0;
    }
    Server s;
    s.port = static_cast<unsigned>(std::atoi(port));
    s.user = user;
    s.password = password;
    const std::string database = "quarrow_bench_" + std::to_string(getpid());
    const MySqlAddress address{s.host, s.port, s.user, s.password, database};
    // Must come before mariadb_floor, which names this database when it connects.
    ensure_mysql_database(address);
    // One round trip per row: timed over at most 100,000 rows, as rows/s.
    const size_t floor_rows = std::min<size_t>(rows, 100'000);
    // Scales the time to the full row count, because report divides by rows: 10 s for 100,000 rows
    // becomes 100 s for 1,000,000, still 10,000 rows/s. This floor runs once, outside the rounds.
    const double mfloor = mariadb_floor(data, s, database, floor_rows) * static_cast<double>(rows) /
                          static_cast<double>(floor_rows);
    report("MariaDB floor: bare prepared-insert loop", rows, mfloor);
    // One target serves all rounds, so from the second round on the replace goes over the table of
    // the round before.
    auto mysql = make_mysql_target(address);
    double lfloor = 1e300, mreplace = 1e300;
    for (int round = 0; round < rounds; ++round) {
      lfloor = std::min(lfloor, mariadb_load_floor(data, s, database));
      auto t = Clock::now();
      replace_database_table(mysql.get(), data.table, "SageProducts");
      mreplace = std::min(mreplace, seconds_since(t));
    }
    report("MariaDB floor: bare LOAD DATA LOCAL INFILE", rows, lfloor);
    report("MariaDB replace_database_table (with index)", rows, mreplace);
    std::printf("MariaDB: %.0f%% of the prepared-insert floor, %.0f%% of the LOAD DATA floor\n",
                100.0 * mfloor / mreplace, 100.0 * lfloor / mreplace);
    // A separate connection that selects no database, used to drop the one made for this run.
    MYSQL* m = mysql_init(nullptr);
    if (mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port, nullptr, 0))
      mysql_run(m, "DROP DATABASE `" + database + "`");
    mysql_close(m);

    // The second server is reached with the same host, user and password, and needs its own copy
    // of the database.
    if (const char* second = std::getenv("QUARROW_TEST_MARIADB_NO_LOCAL_INFILE_PORT")) {
      const MySqlAddress inserts{s.host, static_cast<unsigned>(std::atoi(second)), s.user, s.password, database};
      ensure_mysql_database(inserts);
      auto target = make_mysql_target(inserts);
      double ireplace = 1e300;
      for (int round = 0; round < rounds; ++round) {
        auto t = Clock::now();
        replace_database_table(target.get(), data.table, "SageProducts");
        ireplace = std::min(ireplace, seconds_since(t));
      }
      report("MariaDB replace by INSERT (no local infile)", rows, ireplace);
      // lfloor was measured on the first server, since this one refuses local data.
      std::printf("MariaDB by INSERT: %.0f%% of the LOAD DATA floor\n", 100.0 * lfloor / ireplace);
      MYSQL* m2 = mysql_init(nullptr);
      if (mysql_real_connect(m2, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, inserts.port, nullptr, 0))
        mysql_run(m2, "DROP DATABASE `" + database + "`");
      mysql_close(m2);
    }
  } catch (const quarrow::Failure& e) {
    std::fprintf(stderr, "write_db_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
