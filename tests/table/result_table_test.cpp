// ResultTable and ColumnBuilder: how a column's kind is settled from its
// cells, how cells read back, and how a reduction keeps rows and numbers.
#include "table/column_builder.h"
#include "table/result_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarrow::table {
namespace {

Cell integer_cell(int64_t v) {
  Cell c;
  c.type = CellType::integer;
  c.integer = v;
  return c;
}
Cell floating_cell(double v) {
  Cell c;
  c.type = CellType::floating;
  c.floating = v;
  return c;
}
Cell boolean_cell(bool v) {
  Cell c;
  c.type = CellType::boolean;
  c.boolean = v;
  return c;
}
// Text and bytes share the text member and differ only in the tag, so one helper builds both kinds
// of cell.
Cell text_cell(std::string_view v, CellType type = CellType::text) {
  Cell c;
  c.type = type;
  c.text = v;
  return c;
}
Cell date_cell(int y, int m, int d) {
  Cell c;
  c.type = CellType::date;
  c.date = date_from_civil({y, m, d});
  return c;
}
Cell time_cell(int h, int m, int s) {
  Cell c;
  c.type = CellType::time;
  c.time = time_from_civil({h, m, s, 0});
  return c;
}
// Counts from a default DateTime, which is the start of day 0: nanos = 1 is its next nanosecond,
// and -1 is the last nanosecond of day -1, as the read-back test checks.
Cell datetime_cell(int64_t nanos) {
  Cell c;
  c.type = CellType::datetime;
  c.datetime = add_nanos(DateTime(), nanos);
  return c;
}
// A Cell left as constructed stands for a missing value; the kind cases below depend on that
// default.
const Cell kMissing;

std::vector<size_t> all_positions(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Feeds the cells in order and then gives up the builder: finish is called on an rvalue, so the
// builder is spent once the column exists.
Column build(const std::vector<Cell>& cells, std::string name = "C") {
  ColumnBuilder b(std::move(name));
  for (const Cell& c : cells) b.append(c);
  return std::move(b).finish();
}

// The kind depends on the whole set of cells, not on the first one. A missing cell turns whole
// numbers into floating and yes/no into general, while timestamps and floating numbers keep their
// kind. Whole and floating numbers mix to floating; the other mixes listed end as general.
TEST(ColumnBuilder, SettlesTheKindFromAllCells) {
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    ColumnKind kind;
  };
  const Case cases[] = {
      {"whole numbers", {integer_cell(1), integer_cell(-7)}, ColumnKind::integer},
      {"whole numbers and a missing one", {integer_cell(1), kMissing, integer_cell(7)}, ColumnKind::floating},
      {"whole and floating numbers", {integer_cell(1), floating_cell(1.5)}, ColumnKind::floating},
      {"floating numbers", {floating_cell(0.5)}, ColumnKind::floating},
      {"floating numbers and a missing one", {kMissing, floating_cell(0.5)}, ColumnKind::floating},
      {"yes/no", {boolean_cell(true), boolean_cell(false)}, ColumnKind::boolean},
      {"yes/no and a missing one", {boolean_cell(true), kMissing}, ColumnKind::general},
      {"timestamps", {datetime_cell(0), datetime_cell(1)}, ColumnKind::datetime},
      {"timestamps and a missing one", {datetime_cell(0), kMissing}, ColumnKind::datetime},
      {"texts", {text_cell("a"), text_cell("")}, ColumnKind::general},
      {"dates", {date_cell(2024, 1, 31)}, ColumnKind::general},
      {"times of day", {time_cell(10, 20, 30)}, ColumnKind::general},
      {"bytes", {text_cell("\x01", CellType::bytes)}, ColumnKind::general},
      {"numbers and texts", {integer_cell(1), text_cell("1")}, ColumnKind::general},
      {"yes/no and whole numbers", {boolean_cell(true), integer_cell(1)}, ColumnKind::general},
      {"timestamps and dates", {datetime_cell(0), date_cell(2024, 1, 31)}, ColumnKind::general},
      {"only missing values", {kMissing, kMissing}, ColumnKind::general},
      {"no cells", {}, ColumnKind::general},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.cells).kind(), c.kind) << c.name;
}

TEST(ColumnBuilder, CellsReadBackInTheirKind) {
  // The missing cell in the middle makes the column floating, so 7 reads back as 7.0, and at()
  // reports floating cells rather than integers.
  const Column whole = build({integer_cell(7), kMissing, integer_cell(-2)});
  ASSERT_EQ(whole.kind(), ColumnKind::floating);
  EXPECT_EQ(table::ColumnReader(whole).floating_at(0), 7.0);
  EXPECT_TRUE(whole.is_missing(1));
  EXPECT_TRUE(table::ColumnReader(whole).at(1).missing());
  EXPECT_EQ(table::ColumnReader(whole).at(2).type, CellType::floating);
  EXPECT_EQ(table::ColumnReader(whole).at(2).floating, -2.0);

  // The extremes show that whole numbers do not pass through a double on the way: INT64_MAX has 63
  // significant bits, a double holds 53, so it would come back as another value.
  const Column integers = build({integer_cell(INT64_MIN), integer_cell(INT64_MAX)});
  EXPECT_FALSE(integers.is_missing(0));
  EXPECT_EQ(table::ColumnReader(integers).integer_at(0), INT64_MIN);
  EXPECT_EQ(table::ColumnReader(integers).integer_at(1), INT64_MAX);

  const Column stamps = build({kMissing, datetime_cell(-1)});
  EXPECT_TRUE(stamps.is_missing(0));
  EXPECT_EQ(table::ColumnReader(stamps).datetime_at(1).date.days, -1);
  EXPECT_EQ(table::ColumnReader(stamps).datetime_at(1).time.nanos, kNanosPerDay - 1);

  const std::string long_text(100000, 'x');
  // The bytes value needs its explicit length: it starts with a zero byte, at which a view made
  // from the plain literal would end. The integer cell after the 100000-character text checks that
  // a cell behind a very long one still reads back.
  const Column general = build({text_cell("caf\xC3\xA9"), kMissing, date_cell(2024, 2, 29), time_cell(23, 59, 59),
                                boolean_cell(false), text_cell(std::string_view("\0\xFF", 2), CellType::bytes),
                                text_cell(long_text), integer_cell(3)});
  ASSERT_EQ(general.kind(), ColumnKind::general);
  EXPECT_EQ(table::ColumnReader(general).at(0).text, "caf\xC3\xA9");
  EXPECT_TRUE(general.is_missing(1));
  EXPECT_EQ(table::ColumnReader(general).at(2).type, CellType::date);
  EXPECT_EQ(table::ColumnReader(general).at(2).date.days, date_from_civil({2024, 2, 29}).days);
  EXPECT_EQ(table::ColumnReader(general).at(3).time.nanos, time_from_civil({23, 59, 59, 0}).nanos);
  EXPECT_EQ(table::ColumnReader(general).at(4).type, CellType::boolean);
  EXPECT_FALSE(table::ColumnReader(general).at(4).boolean);
  EXPECT_EQ(table::ColumnReader(general).at(5).type, CellType::bytes);
  EXPECT_EQ(table::ColumnReader(general).at(5).text, std::string_view("\0\xFF", 2));
  EXPECT_EQ(table::ColumnReader(general).at(6).text, long_text);
  EXPECT_EQ(table::ColumnReader(general).at(7).integer, 3);
}

// holds_only passes over missing cells but wants at least one cell of the asked type: a date with
// a missing cell is dates only, a lone missing cell is not texts only. Bytes do not count as text,
// although both are read from the same member.
TEST(ColumnBuilder, GeneralColumnsKnowWhatTheyHold) {
  EXPECT_TRUE(build({date_cell(2024, 1, 1), kMissing}).holds_only(CellType::date));
  EXPECT_TRUE(build({time_cell(1, 2, 3)}).holds_only(CellType::time));
  EXPECT_TRUE(build({boolean_cell(true), kMissing}).holds_only(CellType::boolean));
  EXPECT_TRUE(build({text_cell("\x01", CellType::bytes)}).holds_only(CellType::bytes));
  EXPECT_FALSE(build({text_cell("\x01", CellType::bytes)}).holds_only(CellType::text));
  EXPECT_FALSE(build({date_cell(2024, 1, 1), text_cell("x")}).holds_only(CellType::date));
  EXPECT_FALSE(build({kMissing}).holds_only(CellType::text));
  EXPECT_FALSE(build({integer_cell(1)}).holds_only(CellType::integer));  // typed, not general
}

// A table of four columns (two named N); with more than 64 rows the
// validity bitmap spans several words.
ResultTable sample_table(size_t rows) {
  // Each column follows its own pattern, so the expected cells can be worked out from r alone. Row
  // 2 is 2, 2.5, a date, true; row 4 is 4, missing, "row 4", true.
  ColumnBuilder number("N"), amount("AMOUNT"), text("TEXT"), dup("N");
  for (size_t r = 0; r < rows; ++r) {
    number.append_integer(static_cast<int64_t>(r));
    if (r % 3 == 1) amount.append_missing(); else amount.append_floating(static_cast<double>(r) + 0.5);
    if (r % 4 == 2) text.append_date(date_from_civil({2024, 1, 1})); else text.append_text("row " + std::to_string(r));
    dup.append_boolean(r % 2 == 0);
  }
  std::vector<Column> columns;
  // Pointers, because a braced list of builders would hold const copies, and finish needs a
  // builder it may take apart.
  for (ColumnBuilder* b : {&number, &amount, &text, &dup}) columns.push_back(std::move(*b).finish());
  return ResultTable(std::move(columns), sequential_rownumbers(rows));
}

// Enough rows for several storage blocks of cells and of texts.
TEST(ResultTable, CellsReadBackAcrossStorageBlocks) {
  const ResultTable table = sample_table(100000);
  std::vector<ColumnReader> cells = table.readers();
  for (size_t r = 0; r < table.row_count(); ++r) {
    ASSERT_EQ(cells[0].integer_at(r), static_cast<int64_t>(r));
    ASSERT_EQ(cells[1].is_missing(r), r % 3 == 1);
    if (r % 3 != 1) {
      ASSERT_EQ(cells[1].floating_at(r), static_cast<double>(r) + 0.5);
    }
    const Cell text = cells[2].at(r);
    if (r % 4 == 2)
      ASSERT_EQ(text.type, CellType::date);
    else
      ASSERT_EQ(text.text, "row " + std::to_string(r));
  }
}

TEST(ResultTable, KeepRowsKeepsTheirCellsAndNumbers) {
  const ResultTable table = sample_table(100000);
  // Chosen by what the rows hold and where they lie: 4, 130, 32767 and 65536 leave 1 when divided
  // by 3 and so have no amount, 130 is the only one with a date, 65 lies past the first 64 rows,
  // and 99999 is the last row.
  const std::vector<size_t> positions = {0, 3, 4, 65, 130, 32767, 32768, 65536, 99999};
  const ResultTable kept = table.keep_rows(positions);
  ASSERT_EQ(kept.row_count(), positions.size());
  EXPECT_EQ(kept.rownumbers(), (std::vector<int64_t>{0, 3, 4, 65, 130, 32767, 32768, 65536, 99999}));
  for (size_t c = 0; c < table.column_count(); ++c) {
    EXPECT_EQ(kept.columns()[c].name(), table.columns()[c].name());
    EXPECT_EQ(kept.columns()[c].kind(), table.columns()[c].kind());
    // Position out in the reduced table must match positions[out] in the full one: out = 4 is
    // compared with row 130. Each side has a reader of its own, as the two walk different rows.
    ColumnReader kept_cells(kept.columns()[c]), cells(table.columns()[c]);
    for (size_t out = 0; out < positions.size(); ++out) {
      const Cell a = kept_cells.at(out), b = cells.at(positions[out]);
      EXPECT_EQ(a.type, b.type) << c << "/" << out;
      EXPECT_EQ(a.text, b.text) << c << "/" << out;
      EXPECT_EQ(a.integer, b.integer) << c << "/" << out;
    }
  }
  // Reducing again keeps the first numbers, gaps and all.
  const ResultTable again = kept.keep_rows({1, 8});
  // keep_rows takes positions in the table it is called on, not row numbers: 1 and 8 pick the
  // second and ninth of the kept rows, whose numbers are 3 and 99999.
  EXPECT_EQ(again.rownumbers(), (std::vector<int64_t>{3, 99999}));
  EXPECT_EQ(table::ColumnReader(again.columns()[2]).at(1).text, "row 99999");
  EXPECT_FALSE(again.columns()[1].is_missing(0));
  EXPECT_EQ(table::ColumnReader(again.columns()[1]).floating_at(0), 3.5);
  EXPECT_TRUE(kept.columns()[1].is_missing(4));  // row 130
  // What a general column holds follows the rows kept: here only texts.
  EXPECT_TRUE(again.columns()[2].holds_only(CellType::text));
  EXPECT_TRUE(table.keep_rows({}).empty());
  // Keeping no rows still leaves the four columns in place.
  EXPECT_EQ(table.keep_rows({}).column_count(), 4u);
}

// What a source declares of a column's numbers stays with the column through
// a reduction and through the parts of a divided read joined, whether the
// parts' kinds agree or not; parts that declare differently declare nothing.
TEST(ResultTable, WhatTheSourceDeclaresFollowsTheColumn) {
  const DeclaredNumber money = DeclaredNumber::decimal(12, 2);
  // Makes a two-row table of one column: with whole it holds 1 and 2 and is an integer column,
  // otherwise 1.25 and 2.25 and a floating one. Kind and declaration can so be varied
  // independently.
  const auto table = [](DeclaredNumber declared, bool whole) {
    ColumnBuilder b("AMOUNT");
    b.declare(declared);
    for (const int64_t v : {1, 2}) {
      if (whole) b.append_integer(v);
      else b.append_floating(static_cast<double>(v) + 0.25);
    }
    std::vector<Column> columns;
    columns.push_back(std::move(b).finish());
    return ResultTable(std::move(columns), sequential_rownumbers(2));
  };
  EXPECT_EQ(table(money, false).keep_rows({1}).columns()[0].declared(), money);
  // The first part is always floating and declared as money. A second part with the same
  // declaration keeps it even when its kind differs; another scale, 3 for 2, or no declaration at
  // all leaves the joined column with a default DeclaredNumber.
  const struct {
    DeclaredNumber second;
    bool second_whole;  // a part of another kind: joined cell by cell
    DeclaredNumber joined;
  } cases[] = {
      {money, false, money},
      {money, true, money},
      {DeclaredNumber::decimal(12, 3), false, DeclaredNumber{}},
      {DeclaredNumber{}, true, DeclaredNumber{}},
  };
  for (const auto& c : cases) {
    std::vector<ResultTable> parts;
    parts.push_back(table(money, false));
    parts.push_back(table(c.second, c.second_whole));
    EXPECT_EQ(ResultTable::concatenate(std::move(parts)).columns()[0].declared(), c.joined)
        << c.second.scale << c.second_whole;
  }
}

TEST(ResultTable, FindsAndCountsRepeatedNames) {
  const ResultTable table = sample_table(5);
  // N names columns 0 and 3: the search gives the first, the count gives both. Names are compared
  // with case, so "text" finds nothing and returns npos.
  EXPECT_EQ(table.find_column("N"), 0u);
  EXPECT_EQ(table.count_columns("N"), 2u);
  EXPECT_EQ(table.find_column("TEXT"), 2u);
  EXPECT_EQ(table.find_column("text"), ResultTable::npos);
  EXPECT_EQ(table.count_columns("MISSING"), 0u);
}

TEST(CivilTime, DatesAndTimesRoundTrip) {
  // 1600 and 2000 have a 29 February, 1900 does not, so its 1 March follows the 28th.
  const CivilDate dates[] = {{1970, 1, 1}, {1969, 12, 31}, {1, 1, 1},    {1600, 2, 29},
                             {1900, 3, 1}, {2000, 2, 29},  {2024, 2, 29}, {9999, 12, 31}};
  for (const CivilDate& d : dates) {
    const CivilDate back = civil_from_date(date_from_civil(d));
    EXPECT_EQ(back.year, d.year);
    EXPECT_EQ(back.month, d.month);
    EXPECT_EQ(back.day, d.day);
  }
  EXPECT_EQ(date_from_civil({1970, 1, 1}).days, 0);
  // 54 years of 365 days and the 13 leap days from 1972 to 2020 make 19723 for 1 January 2024; 30
  // more days give 19753.
  EXPECT_EQ(date_from_civil({2024, 1, 31}).days, 19753);
  const CivilTime t = civil_from_time(time_from_civil({23, 59, 59, 999'999'999}));
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.nanos, 999'999'999);
  // Before 1970 the date and time of a timestamp still split correctly.
  const DateTime before = make_datetime(date_from_civil({1969, 12, 31}), time_from_civil({23, 0, 0, 5}));
  // An hour before midnight of day 0 lies on day -1, and its time is counted forward from that
  // day's start, not back from 1970.
  EXPECT_EQ(date_of(before).days, -1);
  EXPECT_EQ(time_of(before).nanos, time_from_civil({23, 0, 0, 5}).nanos);
}

// Every instant of years 1 to 9999 keeps its day and time through a column,
// in a date-and-time column and among other cells, kept rows and joined parts.
TEST(ResultTable, InstantsOfEveryYearReadBackExactly) {
  // The second and third instants lie one nanosecond outside what a signed 64-bit count of
  // nanoseconds since 1970 can hold, below and above. Like those of years 1, 3000 and 9999, they
  // would not survive being squeezed into such a count.
  const DateTime instants[] = {
      make_datetime(date_from_civil({1, 1, 1}), TimeOfDay{0}),
      make_datetime(date_from_civil({1677, 9, 21}), time_from_civil({0, 12, 43, 145'224'191})),
      make_datetime(date_from_civil({2262, 4, 11}), time_from_civil({23, 47, 16, 854'775'808})),
      make_datetime(date_from_civil({3000, 1, 1}), TimeOfDay{0}),
      make_datetime(date_from_civil({9999, 12, 31}), time_from_civil({23, 59, 59, 999'999'999})),
  };
  // With mixed, a text follows each instant: the column becomes general and instant i moves to
  // position 2 * i.
  const auto column = [&](bool mixed) {
    ColumnBuilder b("TS");
    for (const DateTime& dt : instants) {
      b.append_datetime(dt);
      if (mixed) b.append_text("x");
    }
    return std::move(b).finish();
  };
  const auto check = [&](const Column& c, size_t step, const char* what) {
    for (size_t i = 0; i < std::size(instants); ++i) {
      const Cell cell = table::ColumnReader(c).at(i * step);
      ASSERT_EQ(cell.type, CellType::datetime) << what << i;
      EXPECT_EQ(compare(cell.datetime, instants[i]), 0) << what << i;
    }
  };
  for (const bool mixed : {false, true}) {
    const size_t step = mixed ? 2 : 1;
    std::vector<Column> cols;
    cols.push_back(column(mixed));
    const ResultTable table(std::move(cols), sequential_rownumbers(std::size(instants) * step));
    EXPECT_EQ(table.columns()[0].kind(), mixed ? ColumnKind::general : ColumnKind::datetime);
    check(table.columns()[0], step, "read ");
    check(table.keep_rows(all_positions(table.row_count())).columns()[0], step, "kept ");
    std::vector<ResultTable> parts;
    // The first part is mixed or not, the second is timestamps alone. The parts' kinds therefore
    // differ when mixed is true and agree when it is false.
    for (const bool m : {mixed, false}) {
      std::vector<Column> part;
      part.push_back(column(m));
      parts.emplace_back(std::move(part), sequential_rownumbers(std::size(instants) * (m ? 2 : 1)));
    }
    const ResultTable joined = ResultTable::concatenate(std::move(parts));
    check(joined.columns()[0], step, "first part ");
    // The second part starts after all rows of the first, at 5 * step: 10 when mixed, 5 when not.
    // Its instants then lie side by side, so no step applies to i.
    for (size_t i = 0; i < std::size(instants); ++i)
      EXPECT_EQ(compare(table::ColumnReader(joined.columns()[0]).at(std::size(instants) * step + i).datetime, instants[i]), 0);
  }
}

// The fields a driver hands over that name no day or no time of day.
TEST(CivilTime, FieldsThatAreNoCalendarValue) {
  struct Case {
    int year, month, day;
    bool real;
  };
  // Zero fields, a day past the month's end and month 13 are refused; 29 February stands or falls
  // with the leap-year rule, so 2000 passes and 1900 does not.
  const Case dates[] = {{2024, 0, 0, false}, {2024, 2, 0, false},  {2024, 2, 30, false}, {2023, 2, 29, false},
                        {2024, 2, 29, true}, {1900, 2, 29, false}, {2000, 2, 29, true},  {2024, 13, 1, false},
                        {2024, 4, 31, false}, {2024, 12, 31, true}, {1, 1, 1, true},     {9999, 12, 31, true}};
  for (const Case& c : dates) EXPECT_EQ(is_calendar_date(c.year, c.month, c.day), c.real) << c.year << "-" << c.month << "-" << c.day;
  // The highest fields of a day pass and one more in each is refused: hour 24, minute 60, second
  // 60 (so no leap seconds) and a full 1'000'000'000 nanoseconds.
  EXPECT_TRUE(is_time_of_day(23, 59, 59, 999'999'999));
  EXPECT_TRUE(is_time_of_day(0, 0, 0, 0));
  EXPECT_FALSE(is_time_of_day(24, 0, 0, 0));
  EXPECT_FALSE(is_time_of_day(12, 60, 0, 0));
  EXPECT_FALSE(is_time_of_day(12, 0, 60, 0));
  EXPECT_FALSE(is_time_of_day(12, 0, 0, 1'000'000'000));
}

}  // namespace
}  // namespace quarrow::table
