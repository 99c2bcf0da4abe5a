#pragma once
// The download runner: one function that carries out any catalogue entry.
// Reads every source table into memory first, then writes them all with the
// writer of the active export type, counts, releases and reports. Never
// throws: a failure ends the download with its error message.
#include <string>
#include <string_view>

#include "downloads/download_spec.h"
#include "run/run_context.h"

namespace quarrow::downloads {

// The query of a source table: its SQLQUERIES entry, or "SELECT * FROM {table}".
// Throws when SQLQUERIES is present but not a mapping, or the entry is not text.
std::string build_sage_queries(run::RunContext& ctx, std::string_view table);

void run_download(run::RunContext& ctx, const DownloadSpec& spec);

}  // namespace quarrow::downloads
