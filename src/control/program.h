#pragma once
// The program: start-up in its order, then main, then the exit status
// (2 for a start-up failure, 1 when any Error was reported, else 0).
// Start-up takes the working folder's lock (control/working_folder.h) once
// Config.yaml is read; a command-line process keeps it to its end, the
// window gives it up when it opens.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace quarrow::control {

// Runs the operator window, from the plan the command line left, until it
// is closed; empty when this build has none.
using WindowRunner = std::function<void(const run::RunPlan&, run::RunContext&)>;

// When it has run, it waits a moment for the steps that a stop left behind
// (run/stoppable_wait.h); when they still run, it ends the process itself
// (base::end_process_now) rather than return into the static destructors.
int run_program(const std::vector<std::string>& args, const WindowRunner& run_gui);

// The dispatcher: the downloads of plan.runtype, then the views export for
// sqlite; after a requested stop, the Warning "Run stopped by the operator."
// in place of the views export.
// Without a run type it runs no downloads.
void run_sage(const run::RunPlan& plan, run::RunContext& ctx);

// After start-up: the start-up message, the command line (settling a copy
// of `startup`), one run or the window, and the two summary lines. Never
// throws.
void run_main(const run::RunPlan& startup, run::RunContext& ctx, const WindowRunner& run_gui);

// The one report of a failure that ends what was under way:
// Error "Processing stopped because of error {text}".
void report_processing_stopped(run::RunContext& ctx, const std::exception& failure);

// A running time brought to whole seconds, halves to the even second, and
// written with one decimal place: 12.6 -> "13.0", 2.5 -> "2.0".
std::string running_time_text(double seconds);

}  // namespace quarrow::control
