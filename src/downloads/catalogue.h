#pragma once
// The download catalogue: 22 constant entries in the order of run type "all".
#include <span>
#include <string_view>

#include "downloads/download_spec.h"
#include "run/run_context.h"

namespace quarrow::downloads {

std::span<const DownloadSpec> catalogue();

// The entry selected by a single run-type key, or nullptr.
const DownloadSpec* find_download(std::string_view runtype);

// Runs the downloads of a run-type key: "all" runs every entry in order,
// a single key its one entry; any other key runs none.
void run_downloads_of(run::RunContext& ctx, std::string_view runtype);

}  // namespace quarrow::downloads
