#include "window/operator_window.h"

namespace quarrow::window {

// Placeholder until the window lands.
void run_gui(control::RunContext& ctx) { ctx.report("Error", "This build has no operator window"); }

}  // namespace quarrow::window
