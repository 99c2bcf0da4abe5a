#pragma once
// The export-type table: every EXPORT_TYPE the system knows (as activation
// holds it, lower-cased), what activation makes for it and which writer the
// downloads use. Any other value is an unknown export type: activation fails
// with it and every download of the run reports it.
#include <array>
#include <string_view>

namespace quarrow::run {

enum class Writer { database, csv, tab, xml, json, excel, none };

// The target database an activation makes. `unaddressed` is counted among the
// database kinds but has no address, so its activation fails at the target step.
enum class Target { none, sqlite, mysql, mssql, postgresql, unaddressed };

struct ExportType {
  std::string_view name;
  Writer writer;
  Target target = Target::none;
  std::string_view extension;  // of the files a file writer makes
};

inline constexpr std::array<ExportType, 10> kExportTypes{{
    {.name = "sqlite", .writer = Writer::database, .target = Target::sqlite},
    {.name = "mssql", .writer = Writer::database, .target = Target::mssql},
    {.name = "mysql", .writer = Writer::database, .target = Target::mysql},
    {.name = "postgresql", .writer = Writer::database, .target = Target::postgresql},
    {.name = "fmp", .writer = Writer::none, .target = Target::unaddressed},  // read-only: reads, writes nothing
    {.name = "csv", .writer = Writer::csv, .extension = ".csv"},
    {.name = "tab", .writer = Writer::tab, .extension = ".txt"},
    {.name = "xml", .writer = Writer::xml, .extension = ".xml"},
    {.name = "json", .writer = Writer::json, .extension = ".json"},
    {.name = "excel", .writer = Writer::excel, .extension = ".xlsx"},
}};

// Whether the target is a database server, addressed by SERVERNAME, DATABASE,
// USERNAME and PASSWORD.
constexpr bool has_server(Target target) {
  return target == Target::mysql || target == Target::mssql || target == Target::postgresql;
}

// The entry of exactly that name, or nullptr.
constexpr const ExportType* find_export_type(std::string_view name) {
  for (const auto& t : kExportTypes)
    if (t.name == name) return &t;
  return nullptr;
}

inline constexpr const ExportType* kSqliteExport = find_export_type("sqlite");
static_assert(kSqliteExport->target == Target::sqlite);

}  // namespace quarrow::run
