#include "extras/lookup.h"

namespace quarrow::extras {

// Placeholder until the lookup import lands.
void run_lookup_import(control::RunContext&) {}

}  // namespace quarrow::extras
