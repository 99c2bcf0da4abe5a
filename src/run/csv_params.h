#pragma once
// csvparams: how the downloads' CSV files are quoted, derived from CSVQUOTES.
// The files are always UTF-8.
#include <optional>
#include <string>
#include <string_view>

#include "writers/file_writers.h"

namespace quarrow::run {

struct CsvParams {
  writers::Quoting quoting = writers::Quoting::minimal;
  std::optional<char> escapechar;  // a backslash with quoting none
};

}  // namespace quarrow::run
