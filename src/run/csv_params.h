#pragma once
// csvparams: how the downloads' CSV files are quoted, derived from CSVQUOTES.
#include <optional>
#include <string>
#include <string_view>

#include "writers/file_writers.h"

namespace quarrow::run {

struct CsvParams {
  writers::Quoting quoting = writers::Quoting::minimal;
  std::optional<char> escapechar;  // a backslash with quoting none
  std::string encoding;            // "utf-8" once prepared
};

}  // namespace quarrow::run
