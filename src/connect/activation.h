#pragma once
// Activation of a named config: drops the earlier source connection and
// target, opens sageconn, sets exporttype and PREFIX, makes and checks the
// target database, prepares csvparams. Never throws: failures are reported.
#include <string>

#include "control/run_context.h"

namespace quarrow::connect {

void load_config(control::RunContext& ctx, const std::string& configtoload);
void set_csv_params(control::RunContext& ctx);

}  // namespace quarrow::connect
