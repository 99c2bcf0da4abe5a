#pragma once
// The download catalogue: 22 constant DownloadSpec entries in the order of
// run type "all", and the runner that carries one out.
#include <span>
#include <string_view>

#include "control/run_context.h"

namespace quarrow::downloads {

// Runs the downloads of a run-type key ("all" or one of the 22); others run none.
void run_downloads_of(control::RunContext& ctx, std::string_view runtype);

}  // namespace quarrow::downloads
