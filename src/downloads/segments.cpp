// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/segments.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/files.h"

namespace lumeroa::downloads {

namespace {

namespace fs = std::filesystem;

// Cuts a download into contiguous segments, halves one that is still being fetched, and carries
// the segment table to and from a small text file beside the part file. Writer and parser share
// one layout: header, total, validator, a line per segment, then "end", so a change to either
// needs the other. Reading goes from the size check through the parser, which refuses the whole
// file on a single bad line, so callers get a full table or nothing.
constexpr std::string_view kHeader = "lumeroa-segments 1";
// A state file is a few lines per segment; anything much larger is not ours.
constexpr std::uintmax_t kLargestStateFile = 1024 * 1024;

// Digits only, and all of the text must be used: "12x", "+12", an empty word or a value past 64
// bits gives nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The words of a line separated by single spaces.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

std::uint64_t SegmentState::done_bytes() const {
  std::uint64_t sum = 0;
  for (const Segment& segment : segments) sum += segment.done;
  return sum;
}

bool SegmentState::finished() const {
  // True for an empty list too; the parser never returns one, since its segments must reach a
  // non-zero total.
  return std::all_of(segments.begin(), segments.end(),
                     [](const Segment& segment) { return segment.finished(); });
}

std::vector<Segment> initial_segments(std::uint64_t total, std::uint32_t count) {
  // At least 1, so that the clamp below keeps a valid range for a file under 1 MiB. A file of 2.5
  // MiB gives at most 2 pieces, whatever `count` asks.
  const std::uint64_t most = std::max<std::uint64_t>(1, total / kSmallestSteal);
  const std::uint64_t pieces = std::clamp<std::uint64_t>(count, 1, most);
  std::vector<Segment> segments;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    // The last piece takes the remainder of the division: 8,388,611 bytes in 4 pieces end at
    // 2,097,152, 4,194,304, 6,291,456 and 8,388,611.
    const std::uint64_t end = i + 1 == pieces ? total : total / pieces * (i + 1);
    segments.push_back({start, end, 0});
    start = end;
  }
  return segments;
}

std::optional<std::size_t> steal_half(std::vector<Segment>& segments,
                                      const std::vector<bool>& busy) {
  std::optional<std::size_t> largest;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i >= busy.size() || !busy[i]) continue;
    if (!largest || segments[i].rest() > segments[*largest].rest()) largest = i;
  }
  if (!largest || segments[*largest].rest() < 2 * kSmallestSteal) return std::nullopt;
  Segment& victim = segments[*largest];
  // Counted from the next unwritten byte: [0, 8 MiB) with 2 MiB done is cut at 5 MiB, leaving [0,
  // 5 MiB) and a new [5 MiB, 8 MiB).
  const std::uint64_t cut = victim.next() + victim.rest() / 2;
  const Segment taken{cut, victim.end, 0};
  victim.end = cut;
  // The insertion may move the vector's storage, so `victim` must not be used after it. Later
  // indexes shift by one, which makes the caller's `busy` marks stale.
  segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(*largest + 1), taken);
  return *largest + 1;
}

fs::path segments_path_for(const fs::path& part) {
  fs::path path = part;
  path += ".segs";
  return path;
}

std::string segment_state_text(const SegmentState& state) {
  std::string text =
      fmt::format("{}\ntotal {}\nvalidator {}\n", kHeader, state.total, state.validator);
  for (const Segment& segment : state.segments) {
    text += fmt::format("segment {} {} {}\n", segment.start, segment.end, segment.done);
  }
  text += "end\n";
  return text;
}

std::optional<SegmentState> parse_segment_state(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short: not ours to trust
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 4 || lines.front() != kHeader || lines.back() != "end") return std::nullopt;
  SegmentState state;
  const auto total = lines[1].starts_with("total ") ? number(lines[1].substr(6)) : std::nullopt;
  if (!total || *total == 0 || !lines[2].starts_with("validator")) return std::nullopt;
  state.total = *total;
  // Skips "validator " with its space; the bound keeps a bare "validator" line, 9 characters long,
  // from throwing.
  state.validator = std::string(lines[2].substr(std::min<std::size_t>(10, lines[2].size())));
  std::uint64_t expected_start = 0;
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    const auto parts = words(lines[i]);
    if (parts.size() != 4 || parts[0] != "segment") return std::nullopt;
    const auto start = number(parts[1]);
    const auto end = number(parts[2]);
    const auto done = number(parts[3]);
    // Each segment must start where the one before ended. The end is checked against the start
    // first, so that the unsigned subtraction cannot wrap.
    if (!start || !end || !done || *start != expected_start || *end <= *start ||
        *end > state.total || *done > *end - *start) {
      return std::nullopt;
    }
    state.segments.push_back({*start, *end, *done});
    expected_start = *end;
  }
  if (expected_start != state.total) return std::nullopt;
  return state;
}

std::optional<SegmentState> read_segment_state(const fs::path& part) {
  const fs::path path = segments_path_for(part);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kLargestStateFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Inserting the buffer leaves the state of `in` alone, so this catches a file that could not be
  // opened.
  if (!in && !in.eof()) return std::nullopt;
  return parse_segment_state(text.str());
}

std::expected<void, std::error_code> write_segment_state(const fs::path& part,
                                                         const SegmentState& state) {
  // Unsynced: the state only ever counts data that was synced before it was written, so an
  // older state after a power loss claims less, never more.
  auto written = platform::write_file_atomically(segments_path_for(part), segment_state_text(state),
                                                 0644, platform::Durability::Unsynced);
  if (!written) return std::unexpected(written.error().error);
  return {};
}

std::optional<std::uint64_t> bytes_on_disk(const fs::path& part) {
  // The state comes first because a segmented part file has its full size from the start, whatever
  // has been written.
  if (auto state = read_segment_state(part)) return state->done_bytes();
  std::error_code ec;
  const auto size = fs::file_size(part, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

}  // namespace lumeroa::downloads
