#pragma once
// RunContext: the one run state of the process. Owned by the program's main
// and passed by reference; the settings and the messages it refers to live
// as long as it does. Activation replaces sageconn, engine, the export type,
// PREFIX, csvparams and the READERS connections; downloads only add to
// outputcount (and open the further source connections that READERS allows). The run type and
// the export type are entries of their tables; `exporttype` keeps the text
// as the named config wrote it (lower-cased by activation) for the messages,
// also when it names no known export type.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "readers/odbc.h"
#include "run/csv_params.h"
#include "run/export_types.h"
#include "run/messages.h"
#include "run/run_progress.h"
#include "run/run_types.h"
#include "run/settings.h"
#include "table/memory_budget.h"
#include "writers/database_target.h"

namespace quarrow::run {

// The program's version, set once by the build (CMakeLists.txt).
inline constexpr const char* kVersion = QUARROW_VERSION;
inline constexpr int kMaxReaders = 16;

struct RunContext {
  RunContext(const Settings& s, Messages& m) : settings(s), messages(m) {}

  const Settings& settings;
  Messages& messages;
  std::vector<std::string> args;  // command-line arguments after the program's name

  const RunType* runtype = nullptr;  // none until a run type is chosen
  std::string exporttype = "sqlite";
  const ExportType* export_type = kSqliteExport;  // nullptr: `exporttype` is unknown
  std::string prefix;
  bool canrun = true;
  bool usegui = false;
  int64_t outputcount = 0;
  run::CsvParams csvparams;
  std::optional<readers::OdbcConnection> sageconn;
  // READERS of the active named config: how many source connections read at
  // once (1 to kMaxReaders). The first is sageconn; the others are opened with
  // open_source by the first download that needs them and kept in
  // more_sources (whose elements never move) until the next activation. A
  // run that cannot open one lowers readercount to those it has.
  int readercount = 1;
  std::function<readers::OdbcConnection()> open_source;  // empty until an activation opened sageconn
  std::deque<readers::OdbcConnection> more_sources;
  std::unique_ptr<writers::DatabaseTarget> engine;
  std::filesystem::path currentpath;
  std::string version = kVersion;
  double start = 0;
  double stop = 0;

  // The budget of every result table the run holds, shared by its threads
  // (thread-safe); its limit is set once at start-up from MEMORYBUDGET.
  table::MemoryBudget memory;

  ProgressObserver progress;                // empty: no observer beside the terminal line
  std::atomic<bool> stop_requested{false};  // set from another thread; cleared before a run

  // Sets the export type's text and its table entry together.
  void set_export_type(std::string text) {
    export_type = find_export_type(text);
    exporttype = std::move(text);
  }
  Target target_kind() const { return export_type ? export_type->target : Target::none; }

  // Shorthands for the two ways of reporting.
  void report(std::string_view level, std::string_view text) { messages.print_and_log_message(level, text); }
  void print(std::string_view text) { messages.print_line(text); }
};

// The path of an output: working folder, PREFIX (or none), name, extension.
std::filesystem::path output_path(const RunContext& ctx, std::string_view name, std::string_view extension,
                                  bool with_prefix = true);

}  // namespace quarrow::run
