#pragma once
// The program: start-up in its order, then main, then the exit status
// (2 for a start-up failure, 1 when any Error was reported, else 0).
#include <functional>
#include <string>
#include <vector>

#include "control/run_context.h"

namespace quarrow::control {

// Runs the operator window until it is closed; empty when this build has none.
using WindowRunner = std::function<void(RunContext&)>;

int run_program(const std::vector<std::string>& args, const WindowRunner& run_gui);

// The dispatcher: the downloads of ctx.runtype, then the views export for sqlite.
void run_sage(RunContext& ctx);

}  // namespace quarrow::control
