#pragma once
// Activation of a named config, on the run's thread between runs: drops the
// earlier source connections and target, opens the source pool (sageconn,
// and the way to open the further connections of READERS, which the
// downloads open when they first need them), sets the plan's export type
// and PREFIX, makes and checks the target database (ctx.engine), prepares
// the plan's csvparams. Never throws:
// failures are reported. Opening the source connection and reaching the
// target are waits that a stop request ends (run/stoppable_wait.h): the
// activation then ends at once, quietly, with neither source nor target.
#include <string>

#include "run/run_context.h"

namespace quarrow::connect {

void load_config(run::RunPlan& plan, run::RunContext& ctx, const std::string& configtoload);
void set_csv_params(run::RunPlan& plan);

}  // namespace quarrow::connect
