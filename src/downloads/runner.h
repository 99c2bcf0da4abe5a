#pragma once
// The download runner: one function that carries out any catalogue entry.
// Reads every source table into memory first, then writes them all with the
// writer of the active export type, counts, releases and reports. Never
// throws: a failure ends the download with its error message.
#include <span>
#include <string>
#include <string_view>

#include "downloads/download_spec.h"
#include "run/run_context.h"

namespace quarrow::downloads {

// One download, its tables read one after the other on sageconn.
void run_download(run::RunContext& ctx, const DownloadSpec& spec);

// Downloads in order, each to its end before the next one's messages begin;
// a requested stop ends them between downloads (and within a read).
//
// With READERS 1 (or without a source connection or a known export type)
// each is run_download. With READERS above 1 the tables of a download are
// read at the same time, each on its own source connection (up to READERS,
// the further ones opened when a download first needs them), a large table
// with a split key in key ranges on all of them, and the next downloads are
// read while one is written: the next one always, further ones (once all
// the tables of the one being written are read) while those read ahead
// hold less than it, so that the tables held stay within about twice the
// largest download (read_ahead.h). Writes stay on the calling thread and in
// their order (files of a download may be written under temporary names
// while its last tables are read, and are put in place in order once all
// are), and the messages are those of READERS 1, in its order: the first
// table in table order that fails ends its download with the error message,
// nothing of it written, its other reads abandoned.
void run_downloads(run::RunContext& ctx, std::span<const DownloadSpec* const> downloads);

}  // namespace quarrow::downloads
