#pragma once
// Activation of a named config: drops the earlier source connection and
// target, opens sageconn, sets exporttype and PREFIX, makes and checks the
// target database, prepares csvparams. Never throws: failures are reported.
#include <string>

#include "run/run_context.h"

namespace quarrow::connect {

void load_config(run::RunContext& ctx, const std::string& configtoload);
void set_csv_params(run::RunContext& ctx);

}  // namespace quarrow::connect
