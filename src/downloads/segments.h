// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumeroa::downloads {

// A direct download of at least this size, from a server that serves byte ranges, is fetched
// over several connections at once.
inline constexpr std::uint64_t kSegmentedMinimum = 8ULL * 1024 * 1024;
// A connection that has finished takes half of the largest rest, as long as each half keeps at
// least this much.
inline constexpr std::uint64_t kSmallestSteal = 1024ULL * 1024;

// One piece of the file: the bytes [start, end), of which the first `done` are on disk.
struct Segment {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t done = 0;

  std::uint64_t next() const { return start + done; }
  std::uint64_t rest() const { return end > next() ? end - next() : 0; }
  bool finished() const { return next() >= end; }
  bool operator==(const Segment&) const = default;
};

// What a segmented download has on disk, kept beside its part file (`segments_path_for`) so
// that a later run goes on where each segment's written data ends. The segments are in file
// order and cover [0, total) without gaps or overlaps.
struct SegmentState {
  std::uint64_t total = 0;
  // The server's validator of the file: its ETag, else its Last-Modified date; empty when it
  // sent neither. Every range request names it (If-Range), so a changed file is noticed.
  std::string validator;
  std::vector<Segment> segments;

  std::uint64_t done_bytes() const;
  bool finished() const;
  bool operator==(const SegmentState&) const = default;
};

// `total` in `count` pieces of nearly the same size, none smaller than `kSmallestSteal`
// (fewer pieces for a small file).
std::vector<Segment> initial_segments(std::uint64_t total, std::uint32_t count);

// Work stealing: of the segments whose index `busy` marks, the one with the largest rest gives
// up the second half of it, which becomes a new segment right after it. The new segment's
// index, or nothing when no rest is large enough to halve (twice `kSmallestSteal`).
std::optional<std::size_t> steal_half(std::vector<Segment>& segments,
                                      const std::vector<bool>& busy);

// The state file of a part file: its path with ".segs" added.
std::filesystem::path segments_path_for(const std::filesystem::path& part);

std::string segment_state_text(const SegmentState& state);
// The state a file holds, or nothing when it is not a whole, consistent state file.
std::optional<SegmentState> parse_segment_state(std::string_view text);
// Reads the state file of `part`; nothing when there is none or it cannot be trusted.
std::optional<SegmentState> read_segment_state(const std::filesystem::path& part);
// Replaces the state file of `part` atomically. The part file's data that the state counts
// must already be on disk.
std::expected<void, std::error_code> write_segment_state(const std::filesystem::path& part,
                                                         const SegmentState& state);

// How many bytes of a download are on disk: what the state file counts when there is one,
// else the size of the part file; nothing when there is neither.
std::optional<std::uint64_t> bytes_on_disk(const std::filesystem::path& part);

}  // namespace lumeroa::downloads
