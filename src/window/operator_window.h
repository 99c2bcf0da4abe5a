#pragma once
// The operator window: pick a run type and a named config, start runs, watch
// their messages in the output pane. Returns when the window is closed.
// Without a display it reports an Error and returns at once.
#include "run/run_context.h"
#include "window/window_run.h"

namespace quarrow::window {

void run_gui(const run::RunPlan& plan, run::RunContext& ctx);
void run_gui(const run::RunPlan& plan, run::RunContext& ctx, const RunSteps& steps);

}  // namespace quarrow::window
