#pragma once
// RunPlan: what a run is to do, as start-up, the command line or the window
// and the activation of a named config settle it before the run starts
// (connect/activation.h). A value: whoever builds it owns it, and the run's
// threads read it as `const RunPlan&` only, so nothing of it changes while
// the run's downloads run. The run's handles and counters are its
// RunContext's (run/run_context.h).
#include <filesystem>
#include <string>
#include <vector>

#include "run/csv_params.h"
#include "run/export_types.h"
#include "run/run_types.h"
#include "run/settings.h"

namespace quarrow::run {

// The program's version, set once by the build (CMakeLists.txt).
inline constexpr const char* kVersion = QUARROW_VERSION;

struct RunPlan {
  explicit RunPlan(const Settings& s) : settings(s) {}

  const Settings& settings;       // read once at start-up, never changed
  std::vector<std::string> args;  // command-line arguments after the program's name
  std::filesystem::path currentpath;
  std::string version = kVersion;

  const RunType* runtype = nullptr;  // none until a run type is chosen
  bool usegui = false;
  // The export type as the named config writes it (lower-cased by
  // activation), kept for the messages also when it names no known export
  // type; export_type is its entry in the table, null when it names none.
  // Both are set together, by set_export_type.
  std::string export_type_text = "sqlite";
  const ExportType* export_type = kSqliteExport;
  std::string prefix;
  CsvParams csvparams;

  void set_export_type(std::string text) {
    export_type_text = std::move(text);
    export_type = find_export_type(export_type_text);
  }
  Target target_kind() const { return export_type ? export_type->target : Target::none; }
};

// The path of an output: working folder, PREFIX (or none), name, extension.
// Throws quarrow::Failure when the PREFIX is not usable in a file name, also
// for an output whose name leaves it out: none of that config's files is
// written.
std::filesystem::path output_path(const RunPlan& plan, std::string_view name, std::string_view extension,
                                  bool with_prefix = true);

// Whether a PREFIX can be part of file names: not when it holds a control
// character (a line break, a tab, ...), which makes names no one can type.
bool prefix_is_usable(std::string_view prefix);

// The SQLite target's file, {PREFIX}Quarrow.db in the working folder, which
// the views export reads as well.
std::filesystem::path sqlite_target_path(const RunPlan& plan);

}  // namespace quarrow::run
