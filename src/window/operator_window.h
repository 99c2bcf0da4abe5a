#pragma once
// The operator window: pick a run type and a named config, start runs, watch
// their messages in the output pane. Returns when the window is closed.
#include "run/run_context.h"

namespace quarrow::window {

void run_gui(run::RunContext& ctx);

}  // namespace quarrow::window
