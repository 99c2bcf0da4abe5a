#pragma once
// RunContext: what carries a run out beside its plan (run/run_plan.h), one
// per process, owned by the program's main and passed by reference.
//
// - The run's thread (the command line's main thread, or the window's run
//   thread while a run lasts; the window's own thread between runs) alone
//   reports (messages), counts (outputcount, start, stop) and writes the
//   target (engine and target_failure, which activation sets).
// - `sources` (readers/source_pool.h), `control` (run/run_progress.h) and
//   `memory` (its limit set once at start-up) are thread-safe: reader
//   threads get read_context() and a connection of their own, never this.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "readers/source_pool.h"
#include "run/messages.h"
#include "run/read_context.h"
#include "run/run_plan.h"
#include "run/run_progress.h"
#include "writers/database_target.h"

namespace quarrow::run {

inline constexpr int kMaxReaders = 16;

struct RunContext {
  explicit RunContext(Messages& m) : messages(m) {}

  Messages& messages;
  std::unique_ptr<writers::DatabaseTarget> engine;  // of a database export type, once activated
  // Why the activation left no engine although it made one: "the target
  // database on MySQL db.example:3306 could not be reached". Empty otherwise.
  std::string target_failure;
  int64_t outputcount = 0;
  double start = 0;
  double stop = 0;

  // sageconn and the further connections of READERS (sources.readercount()).
  readers::SourcePool sources;
  RunControl control;
  table::MemoryBudget memory;

  ReadContext read_context(const RunPlan& plan) { return {plan.settings, control, memory}; }
  // The engine for a write: null when there is none, unless the activation
  // could not reach it; then throws quarrow::Failure with target_failure.
  writers::DatabaseTarget* engine_for_writing() const;

  // Shorthands for the two ways of reporting.
  void report(LogLevel level, std::string_view text) { messages.print_and_log_message(level, text); }
  void print(std::string_view text) { messages.print_line(text); }
};

}  // namespace quarrow::run
