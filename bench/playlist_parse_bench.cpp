// SPDX-License-Identifier: GPL-3.0-or-later
// Reading yt-dlp's flat listing of a 5,000-entry playlist and building the answer the screens
// get, made up in memory as yt-dlp writes the listing of a large site's playlist. Prints the
// first run, then the median and the 99th percentile of the runs after it; see
// bench/README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "extractor/info.h"
#include "extractor/playlist.h"
#include "links/link_check.h"
#include "run_timing.h"

namespace {

using namespace lumeroa;

// Builds one large JSON listing in memory, then times three things on it: the whole path from text
// to answer text, parsing alone, and building the answer alone. ListingMaker writes the text,
// read() parses it and ends the program if the result is not a playlist, and main() hands each
// step to time_runs(). All three measurements use the same listing, so their times can be
// compared.
constexpr int kEntries = 5000;
// time_runs() calls the body 31 times for this value and sets the first aside. With 30 samples its
// 99th percentile index is 0.99 * 29 + 0.5, cut down to 29, which is the slowest run.
constexpr int kRuns = 30;

class ListingMaker {
 public:
  std::string make() {
    std::string out =
        fmt::format(R"({{"id": "PL{}", "title": "Evening concerts \u2014 the complete series",)"
                    R"( "availability": "public", "channel_follower_count": 1250000,)"
                    R"( "description": "{}", "tags": [], "thumbnails": [)",
                    token(32), words(60));
    for (int i = 0; i < 4; ++i) out += (i ? ", " : "") + thumbnail();
    out += fmt::format(
        R"(], "modified_date": "20240301", "view_count": 9123456, "playlist_count": {},)"
        R"( "channel": "Hall Recordings", "channel_id": "UC{}", "uploader_id": "@hall",)"
        R"( "uploader": "Hall Recordings", "channel_url": "https://www.youtube.com/channel/UC{}",)"
        R"( "uploader_url": "https://www.youtube.com/@hall", "_type": "playlist", "entries": [)",
        kEntries, token(22), token(22));
    for (int i = 0; i < kEntries; ++i) {
      if (i > 0) out += ", ";
      out += entry();
    }
    // The four braces at the end print as two, closing _version and the object that the first
    // piece opened.
    out +=
        fmt::format(R"(], "extractor_key": "YoutubeTab", "extractor": "youtube:tab",)"
                    R"( "webpage_url": "https://www.youtube.com/playlist?list=PL{}",)"
                    R"( "original_url": "https://www.youtube.com/playlist?list=PL{}",)"
                    R"( "webpage_url_basename": "playlist", "webpage_url_domain": "youtube.com",)"
                    R"( "epoch": 1710500000, "_version": {{"version": "2024.03.10"}}}})",
                    token(32), token(32));
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string token(int length) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string text;
    // 64 is the number of characters in kChars without its closing null, so the two must change
    // together.
    for (int i = 0; i < length; ++i) text += kChars[pick(64)];
    return text;
  }

  std::string words(int count) {
    static constexpr const char* kWords[] = {"concert",   "live",         "orchestra", "piano",
                                             "encore",    "symphony",     "night",     "hall",
                                             "recording", "\u00e9t\u00e9"};
    std::string text;
    // The 10 is the length of kWords; a larger number would read past its end.
    for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + kWords[pick(10)];
    return text;
  }

  std::string thumbnail() {
    // Heights are 94, 188, 282 or 376. Integer division rounds the width down, so 94 gives 167.
    const int height = 94 * (1 + pick(4));
    return fmt::format(
        R"({{"url": "https://i.ytimg.com/vi/{}/hqdefault.jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs={}",)"
        R"( "height": {}, "width": {}}})",
        token(11), token(34), height, height * 16 / 9);
  }

  // One entry as a site's playlist reader gives it: a reference to the video's page.
  std::string entry() {
    const std::string id = token(11);
    std::string text = fmt::format(
        R"({{"_type": "url", "ie_key": "Youtube", "id": "{}",)"
        R"( "url": "https://www.youtube.com/watch?v={}", "title": "{}", "description": null,)"
        R"( "duration": {}, "channel_id": "UC{}", "channel": "Hall Recordings",)"
        R"( "channel_url": "https://www.youtube.com/channel/UC{}", "uploader": "Hall Recordings",)"
        R"( "uploader_id": "@hall", "uploader_url": "https://www.youtube.com/@hall",)"
        R"( "thumbnails": [)",
        id, id, words(2 + pick(8)), 60 + pick(7200), token(22), token(22));
    for (int i = 0; i < 4; ++i) text += (i ? ", " : "") + thumbnail();
    // live_status has no quotes in the template, because null must stay bare and the string brings
    // its own. About one entry in fifty is upcoming.
    text += fmt::format(R"(], "timestamp": null, "release_timestamp": null, "availability": null,)"
                        R"( "view_count": {}, "live_status": {}, "channel_is_verified": true,)"
                        R"( "__x_forwarded_for_ip": null}})",
                        pick(5000000), pick(50) == 0 ? R"("is_upcoming")" : "null");
    return text;
  }

  // The fixed seed gives one build the same listing on each run; adding, removing or reordering
  // draws changes the text that follows.
  std::mt19937 rng_{20240315};
};

extractor::Description read(const std::string& listing) {
  auto description = extractor::parse_description(listing);
  if (!description || !description->playlist) {
    std::fprintf(stderr, "the listing was refused: %s\n",
                 description ? "not a list" : description.error().c_str());
    std::exit(1);
  }
  return std::move(*description);
}

}  // namespace

int main() {
  using lumeroa::bench::print;
  using lumeroa::bench::time_runs;
  const std::string listing = ListingMaker().make();
  const links::Url link = *links::validate_link("https://www.youtube.com/playlist?list=PLbench");
  std::printf("listing: %.2f MB, %d entries\n", static_cast<double>(listing.size()) / 1e6,
              kEntries);

  std::size_t answer_bytes = 0;
  print("read + answer + JSON text (the whole step)", time_runs(kRuns, [&] {
          const auto description = read(listing);
          const auto answer = extractor::playlist_answer(*description.playlist, link);
          answer_bytes = core::json_text(answer).size();
        }));
  std::printf("  (answer: %.2f MB of JSON text)\n", static_cast<double>(answer_bytes) / 1e6);

  // Freeing the parsed description falls inside the timed body too.
  print("read only (parse_description)", time_runs(kRuns, [&] { (void)read(listing); }));

  // Parsed once outside the clock, so that the runs below leave parsing out.
  const auto description = read(listing);
  print("answer only (playlist_answer)", time_runs(kRuns, [&] {
          const auto answer = extractor::playlist_answer(*description.playlist, link);
          // An answer with a different number of entries ends the benchmark, since its times would
          // not be for the full playlist.
          if (answer["playlist"]["entries"].size() != kEntries) std::exit(1);
        }));
  return 0;
}
