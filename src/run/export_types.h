#pragma once
// The export types that a writer serves; any other type writes nothing.
#include <array>
#include <string_view>

namespace quarrow::run {

enum class Writer { database, csv, tab, xml, json, excel, none };

struct ExportType {
  std::string_view name;
  Writer writer;
  std::string_view extension;
};

inline constexpr std::array<ExportType, 8> kExportTypes{{
    {"sqlite", Writer::database, ""},
    {"mssql", Writer::database, ""},
    {"mysql", Writer::database, ""},
    {"csv", Writer::csv, ".csv"},
    {"tab", Writer::tab, ".txt"},
    {"xml", Writer::xml, ".xml"},
    {"json", Writer::json, ".json"},
    {"excel", Writer::excel, ".xlsx"},
}};

inline constexpr ExportType kNoWriter{"", Writer::none, ""};

constexpr const ExportType& export_type(std::string_view name) {
  for (const auto& t : kExportTypes)
    if (t.name == name) return t;
  return kNoWriter;
}

}  // namespace quarrow::run
