#pragma once
// The views registry ViewsToRun of the SQLite target and the export of the
// views it lists. Both open their own connection to {PREFIX}Quarrow.db and
// release it on every path; failures are reported, never thrown.
#include "control/run_context.h"

namespace quarrow::extras {

void create_table_of_views_if_needed(control::RunContext& ctx);
void export_sqlite_views(control::RunContext& ctx);

}  // namespace quarrow::extras
