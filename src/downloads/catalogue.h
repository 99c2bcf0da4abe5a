#pragma once
// The download catalogue: 22 constant entries in the order of run type "all".
#include <span>
#include <string_view>

#include "downloads/download_spec.h"
#include "run/run_context.h"

namespace quarrow::downloads {

std::span<const DownloadSpec> catalogue();

// The entry of a download's run-type word, or nullptr.
const DownloadSpec* find_download(std::string_view runtype);

// Runs the downloads of a run type: "all" runs every entry in order, a
// download's run type its one entry; the other run types run none. A
// requested stop ends it between downloads (and within a read: see run_downloads).
void run_downloads_of(const run::RunPlan& plan, run::RunContext& ctx, const run::RunType& runtype);

}  // namespace quarrow::downloads
