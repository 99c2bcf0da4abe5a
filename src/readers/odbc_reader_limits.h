#pragma once
// The sizes that shape how read_result_table fetches, for the reader itself
// and for tests and benchmarks that need to exercise a particular path (a
// row array of one, a long-column threshold). read_result_table(query,
// connection, progress) uses the defaults.
#include <cstddef>
#include <string_view>

#include "readers/odbc.h"
#include "readers/odbc_reader.h"
#include "table/result_table.h"

namespace quarrow::readers {

struct ReaderLimits {
  // Bytes of bound buffers (values and length indicators) for one block.
  size_t block_bytes = size_t{8} << 20;
  // Rows per block at most; 1 reads row by row.
  size_t max_block_rows = 1024;
  // Text columns declared longer than this many characters, and byte columns
  // longer than twice this many bytes, are read piecewise with SQLGetData.
  size_t long_column_chars = 4000;
  // Bind short columns that follow a piecewise one, where the driver allows
  // SQLGetData on any column; false reads all of them with SQLGetData.
  bool bind_after_long_columns = true;
  // Bind a query's values as parameters where the driver takes them; false
  // puts them in as literals, as for a driver that takes none.
  bool bind_parameters = true;
};

table::ResultTable read_result_table(const SourceQuery& query, readers::OdbcConnection& connection,
                                     const table::RowProgress& progress, const ReaderLimits& limits,
                                     table::MemoryBudget* budget = nullptr);
inline table::ResultTable read_result_table(std::string_view query, readers::OdbcConnection& connection,
                                            const table::RowProgress& progress, const ReaderLimits& limits,
                                            table::MemoryBudget* budget = nullptr) {
  return read_result_table(SourceQuery(std::string(query)), connection, progress, limits, budget);
}

}  // namespace quarrow::readers
