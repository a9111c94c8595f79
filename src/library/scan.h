// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "core/json.h"
#include "library/library_error.h"
#include "storage/storage.h"

namespace lumeroa::library {

struct ScanReport {
  std::uint64_t added = 0;     // media files registered by this scan
  std::uint64_t missing = 0;   // rows newly marked missing
  std::uint64_t restored = 0;  // rows marked missing whose file is back

  bool changed() const { return added > 0 || missing > 0 || restored > 0; }
  bool operator==(const ScanReport&) const = default;
};

// {"added": n, "missing": n, "restored": n}, in this order.
core::Json to_json(const ScanReport& report);

// A download folder pointed at a whole drive must not stall the library: the walk reads at
// most this many directory entries (of any kind, skipped ones included) and stops at once
// when there are more.
inline constexpr std::size_t kMaxScanEntries = 50'000;
// The root and this many levels of folders below it are walked.
inline constexpr int kMaxScanDepth = 3;

// Brings the library in line with `folder` (absolute, as the stored paths are):
//  - walks the folder without the storage lock, skipping hidden entries (names that begin
//    with "."), the partial files of downloads (".part", ".part.d", ".ytdl", ".part-frag"),
//    symbolic links, and anything beyond the depth and entry limits; unreadable folders and
//    entries are skipped silently;
//  - then, under one hold of the storage lock and in one transaction, registers the media
//    files it found that have no row, clears the missing mark of rows whose file was found
//    again, and marks missing the rows inside `folder` whose file is gone. Rows outside
//    `folder`, and rows whose file exists but was not visited (too deep, hidden, beyond the
//    limit), are left alone.
// A missing folder is no error: nothing is found. A storage failure ends the scan with it;
// the changes made until then stay. Blocking; calls no callback (the service does).
//
// Only the names and types the listing gives are read: no entry is opened, so a FIFO (or a
// device) in the folder never blocks the walk. `stop` is checked between entries: a stop
// during the walk ends the scan without touching the library (an empty report; the next scan
// sees the folder whole), a stop while the rows are matched keeps what was written. A single
// listing or status call on a hung mount still blocks until the system gives up.
std::expected<ScanReport, LibraryError> scan_library(storage::Storage& storage,
                                                     const std::filesystem::path& folder,
                                                     std::stop_token stop = {});

}  // namespace lumeroa::library
