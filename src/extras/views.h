#pragma once
// The views registry ViewsToRun of the SQLite target and the export of the
// views it lists. Both open their own connection to {PREFIX}Quarrow.db and
// release it on every path; failures are reported, never thrown.
#include "run/run_context.h"

namespace quarrow::extras {

void create_table_of_views_if_needed(const run::RunPlan& plan, run::RunContext& ctx);
void export_sqlite_views(const run::RunPlan& plan, run::RunContext& ctx);

}  // namespace quarrow::extras
