#include "downloads/catalogue.h"

namespace quarrow::downloads {

// Placeholder until the downloads land: a run type dispatches to no download.
void run_downloads_of(control::RunContext&, std::string_view) {}

}  // namespace quarrow::downloads
