#pragma once
// ReadContext: what a reader thread may touch of a run: the settings, which
// nothing changes while the run lasts, the run's control (stop and
// progress, run_progress.h) and the memory budget of its tables
// (thread-safe, table/memory_budget.h). Reader threads get this and their own source
// connection, never the whole run state; their messages go back to the
// writing thread, which reports them.
#include "run/run_progress.h"
#include "run/settings.h"
#include "table/memory_budget.h"

namespace quarrow::run {

struct ReadContext {
  const Settings& settings;
  const RunControl& control;
  table::MemoryBudget& memory;
};

}  // namespace quarrow::run
