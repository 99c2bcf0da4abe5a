#pragma once
// The lookup import: the sheet "lookup" of the LOADLOOKUPTABLE workbook
// appended to LookupTable of the target database. Failures are reported.
#include "run/run_context.h"

namespace quarrow::extras {

void run_lookup_import(const run::RunPlan& plan, run::RunContext& ctx);

}  // namespace quarrow::extras
