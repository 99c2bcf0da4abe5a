#pragma once
// RunContext: the one run state of the process, owned by the program's main
// and passed by reference. Its parts differ in which thread may touch them:
//
// - The run's thread (the command line's main thread, or the window's run
//   thread while a run lasts; the window's own thread between runs) owns
//   everything not named below: the choices of start-up and of the command
//   line or the window, and what activation (connect::load_config) sets:
//   exporttype, PREFIX, csvparams, the target (engine). None of these
//   changes while a run's downloads run. The same thread is the writing
//   thread of a run: it alone reports (messages), counts (outputcount) and
//   writes the target.
// - `settings` is read by every thread and written by none once read.
// - `sources` is the thread-safe pool of source connections
//   (readers/source_pool.h).
// - `control` (stop and progress) may be touched by every thread
//   (run/run_progress.h).
// - `memory`, the budget of the result tables, is thread-safe; its limit is
//   set once at start-up (MEMORYBUDGET).
//
// Reader threads get read_context() and a connection of their own, never
// the RunContext (downloads/read_ahead.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readers/source_pool.h"
#include "run/csv_params.h"
#include "run/export_types.h"
#include "run/messages.h"
#include "run/read_context.h"
#include "run/run_progress.h"
#include "run/run_types.h"
#include "run/settings.h"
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
  std::filesystem::path currentpath;
  std::string version = kVersion;

  const RunType* runtype = nullptr;  // none until a run type is chosen
  bool usegui = false;
  // The export type as the named config writes it (lower-cased by
  // activation), kept as text for the messages also when it names no known
  // export type; export_type() is its entry in the table.
  std::string exporttype = "sqlite";
  std::string prefix;
  run::CsvParams csvparams;
  std::unique_ptr<writers::DatabaseTarget> engine;  // of a database export type, once activated
  // Why the activation left no engine although it made one: "the target
  // database on MySQL db.example:3306 could not be reached". Empty otherwise.
  std::string target_failure;
  // sageconn and the further connections of READERS (sources.readercount()).
  readers::SourcePool sources;

  int64_t outputcount = 0;
  double start = 0;
  double stop = 0;

  RunControl control;
  table::MemoryBudget memory;

  // The entry of `exporttype` in the export-type table; null when it names none.
  const ExportType* export_type() const { return find_export_type(exporttype); }
  Target target_kind() const {
    const ExportType* type = export_type();
    return type ? type->target : Target::none;
  }
  ReadContext read_context() { return {settings, control, memory}; }
  // The engine for a write: null when there is none, unless the activation
  // could not reach it; then throws quarrow::Failure with target_failure.
  writers::DatabaseTarget* engine_for_writing() const;

  // Shorthands for the two ways of reporting.
  void report(LogLevel level, std::string_view text) { messages.print_and_log_message(level, text); }
  void print(std::string_view text) { messages.print_line(text); }
};

// The path of an output: working folder, PREFIX (or none), name, extension.
// Throws quarrow::Failure when the PREFIX is not usable in a file name, also
// for an output whose name leaves it out: none of that config's files is
// written.
std::filesystem::path output_path(const RunContext& ctx, std::string_view name, std::string_view extension,
                                  bool with_prefix = true);

// Whether a PREFIX can be part of file names: not when it holds a control
// character (a line break, a tab, ...), which makes names no one can type.
bool prefix_is_usable(std::string_view prefix);

// The SQLite target's file, {PREFIX}Quarrow.db in the working folder, which
// the views export reads as well.
std::filesystem::path sqlite_target_path(const RunContext& ctx);

}  // namespace quarrow::run
