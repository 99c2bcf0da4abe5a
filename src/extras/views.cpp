#include "extras/views.h"

namespace quarrow::extras {

// Placeholders until the views export lands.
void create_table_of_views_if_needed(control::RunContext&) {}
void export_sqlite_views(control::RunContext&) {}

}  // namespace quarrow::extras
