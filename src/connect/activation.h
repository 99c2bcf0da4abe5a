#pragma once
// Activation of a named config: drops the earlier source connections and
// target, opens sageconn, sets exporttype, PREFIX and the READERS count (with
// the way to open its further source connections, which the downloads open
// when they first need them), makes and checks the target database, prepares
// csvparams. Never throws: failures are reported.
#include <string>

#include "run/run_context.h"

namespace quarrow::connect {

void load_config(run::RunContext& ctx, const std::string& configtoload);
void set_csv_params(run::RunContext& ctx);

}  // namespace quarrow::connect
