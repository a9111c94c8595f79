// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "downloads/engine.h"
#include "downloads/http_client.h"
#include "downloads/segments.h"

namespace lumeroa::downloads {

// Downloads `job`'s file, `state.total` bytes from a server that serves byte ranges, over up
// to `job.connections` connections at once, all on one thread and one libcurl multi handle.
// The part file exists at its full size; `state` says what of it is on disk already (its
// state file beside it says the same).
//
// Each connection asks for the rest of one segment and writes it at its place in the file.
// One that has finished takes half of the largest rest still being fetched (down to
// `kSmallestSteal`). The state file is rewritten at least every 2 s while data comes, whenever
// a segment is finished, and on every way out, always after the data it counts has been
// synced. A connection the server refuses (a status other than 206, or no connection at all)
// hands its segment back for the others to take, and the download goes on with fewer
// connections; a server that answers a range with the whole file is read from that answer
// alone once no other connection is left. A changed file (another validator, size or range
// answer) discards the part file and its state and fails with a network error, so that the
// retry starts afresh. Progress and speed are those of all connections together; the speed
// cap is shared with every other transfer.
std::expected<DownloadOutcome, DownloadError> download_segmented(const HttpClient& client,
                                                                 const DownloadJob& job,
                                                                 SegmentState state,
                                                                 ProgressSink& sink,
                                                                 std::stop_token stop);

// The validator a range request can name in If-Range: a strong ETag, else the Last-Modified
// date; empty when the answer has neither (a weak ETag never matches a range request).
std::string range_validator(const HttpResponseHead& head);

}  // namespace lumeroa::downloads
