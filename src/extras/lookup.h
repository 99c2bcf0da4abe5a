#pragma once
// The lookup import: the sheet "lookup" of the LOADLOOKUPTABLE workbook
// appended to LookupTable of the target database. Failures are reported.
#include "control/run_context.h"

namespace quarrow::extras {

void run_lookup_import(control::RunContext& ctx);

}  // namespace quarrow::extras
