#pragma once
// The download runner: one pipeline that carries out any catalogue entry,
// at every READERS. Reader threads read the tables ahead (read_ahead.h);
// the calling thread takes each download's tables, writes them all with the
// writer of the active export type, counts, releases and reports. Never
// throws: a failure ends the download with its error message.
#include <span>
#include <string>
#include <string_view>

#include "downloads/download_spec.h"
#include "run/run_context.h"

namespace quarrow::downloads {

// One download: run_downloads of it alone.
void run_download(const run::RunPlan& plan, run::RunContext& ctx, const DownloadSpec& spec);

// Downloads in order, each to its end before the next one's messages begin;
// a requested stop ends them between downloads (and within a read).
//
// The tables of the downloads are read ahead of their writes, on READERS
// source connections (sageconn alone at READERS 1; the further ones opened
// when a download first needs them), a large table with a split key in key
// ranges on all of them; the next downloads are read while one is written:
// the next one always, further ones by a reader that would otherwise stand
// idle, while those read ahead hold less than the tables of the one being
// written read so far and the memory budget has room, so that the tables
// held stay within about twice the largest download (read_ahead.h).
// Writes stay on the calling thread and in their order (files of a download
// may be written under temporary names while its last tables are read, and
// are put in place in order once all are), and the messages come in the
// order of the tables: the first table in table order that fails ends its
// download with the error message, nothing of it written, its other reads
// abandoned. Without a known export type every download fails before it
// reads.
void run_downloads(const run::RunPlan& plan, run::RunContext& ctx, std::span<const DownloadSpec* const> downloads);

}  // namespace quarrow::downloads
