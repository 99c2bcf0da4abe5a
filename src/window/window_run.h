#pragma once
// One run started from the operator window, as its run thread carries it
// out. Qt-free. While a run lasts, that thread owns the run's plan, a copy
// of the window's own (run/run_plan.h), and the RunContext
// (run/run_context.h): the window thread touches nothing of either but
// control.stop_requested, and sees the run only through what the run prints
// and the progress it reports; the run's reader threads (READERS above 1)
// touch only its read context and their own source connections.
#include <cstdint>
#include <functional>
#include <string>

#include "run/run_context.h"

namespace quarrow::window {

// What a run does once the window has chosen its named config and run type.
struct RunSteps {
  std::function<void(run::RunPlan&, run::RunContext&, const std::string&)> activate;
  std::function<void(const run::RunPlan&, run::RunContext&)> run;
  // connect::load_config, then, for an SQLite target, ViewsToRun created
  // when missing (as a command-line run does first); control::run_sage.
  static RunSteps standard();
};

// Told on the run thread that the run waits for another process to release
// the working folder (true), and that it has the folder after all (false).
using FolderWait = std::function<void(bool waiting)>;

// The operator's choices, read on the window thread when Run is pressed.
struct RunChoice {
  const run::RunType* runtype = nullptr;  // REQUIRES: not null
  std::string config;                     // the named config to activate
  bool picked = false;                    // picked in the list, rather than the default
};

// How a run went, as its thread saw it at the end.
struct RunOutcome {
  int64_t exports = 0;   // what the run added to outputcount
  bool stopped = false;  // a stop was requested while it ran
};

// The run itself: "You selected type: {runtype}", "You selected config:
// {name}" when one was picked (both only printed), then, under the working
// folder's lock, the log opened anew if another process has rolled it over
// (control/log_files.h), the activation of the named config and the run
// type's run, with `observer` as the run's progress observer and `waits` as
// its wait observer for its length. A stop requested while the folder or a
// connection is waited for ends the run there: the Warning "Run stopped by
// the operator." and nothing run. Once the run has ended, its source
// connections and target are closed and the memory it held goes back to
// the system. Failures are reported as the run's own messages; never throws.
// `plan` is the run's own: the activation settles it, the run type is set in
// it, and it stays as the run left it, for the window's next run to start from.
RunOutcome carry_out_run(run::RunPlan& plan, run::RunContext& ctx, const RunSteps& steps, const RunChoice& choice,
                         run::ProgressObserver observer, const FolderWait& folder_wait = {},
                         run::WaitObserver waits = {});

}  // namespace quarrow::window
