// Library queries on a database of 100,000 media rows with realistic titles.
// Prints the median and the 99th percentile of each operation; see bench/README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/media_query.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace {

using namespace lumeroa::storage;
namespace fs = std::filesystem;

constexpr int kRows = 100'000;

const std::vector<std::string> kWords = {
    "live",    "concert",  "official",  "video",     "music",    "remix",       "acoustic",
    "session", "tour",     "interview", "trailer",   "review",   "tutorial",    "how",
    "to",      "the",      "best",      "of",        "night",    "summer",      "winter",
    "city",    "lights",   "drive",     "ocean",     "mountain", "river",       "dance",
    "party",   "mix",      "dj",        "set",       "festival", "highlights",  "game",
    "match",   "final",    "goals",     "news",      "report",   "documentary", "episode",
    "season",  "part",     "chapter",   "lecture",   "podcast",  "cooking",     "recipe",
    "travel",  "vlog",     "walk",      "through",   "guide",    "beginner",    "advanced",
    "piano",   "guitar",   "drums",     "cover",     "lyrics",   "karaoke",     "instrumental",
    "ambient", "relaxing", "sleep",     "focus",     "study",    "lofi",        "jazz",
    "blues",   "rock",     "metal",     "orchestra", "symphony", "opera",       "café",
    "crème",   "über",     "naïve",     "señor",     "résumé",   "москва",      "ночь",
    "музыка",  "東京",     "音楽",      "ライブ",    "berlin",   "paris",       "london",
    "tokyo",   "rick",     "astley",    "never",     "gonna",    "give",        "you",
    "up",      "official", "hd",        "4k"};
const std::vector<std::string> kHosts = {
    "www.youtube.com", "vimeo.com", "soundcloud.com",    "www.dailymotion.com", "archive.org",
    "bandcamp.com",    "twitch.tv", "media.example.org", "cdn.videohost.net",   "podcasts.fm"};

struct Timing {
  double median_ms;
  double p99_ms;
};

Timing measure(int iterations, const std::function<void(int)>& body,
               const std::function<void()>& untimed_setup) {
  std::vector<double> samples;
  samples.reserve(iterations);
  for (int i = 0; i < iterations; ++i) {
    if (untimed_setup) untimed_setup();
    const auto start = std::chrono::steady_clock::now();
    body(i);
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

template <typename T>
T must(Result<T> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::exit(1);
  }
  return std::move(*result);
}

void must(Result<void> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::exit(1);
  }
}

void fill(Storage& storage) {
  std::mt19937 rng(42);
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  auto lock = storage.lock();
  auto transaction = must(Transaction::begin(lock.connection()));
  for (int i = 0; i < kRows; ++i) {
    std::string title;
    const int words = 2 + static_cast<int>(rng() % 7);
    for (int w = 0; w < words; ++w) {
      if (w) title += ' ';
      std::string word = pick(kWords);
      if (rng() % 4 == 0 && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 32);
      title += word;
    }
    if (rng() % 3 == 0) title += fmt::format(" ({})", 1990 + rng() % 36);
    const bool audio = rng() % 4 == 0;
    NewMedia media{.path = fmt::format("/home/user/Videos/Lumeroa/{} [{}].{}", title, i,
                                       audio ? "mp3" : "mp4"),
                   .title = title,
                   .kind = audio ? MediaKind::Audio : MediaKind::Video,
                   .size_bytes = 1'000'000 + rng() % 4'000'000'000ULL};
    if (rng() % 5 != 0) {
      media.source_host = pick(kHosts);
      media.source_url = "https://" + *media.source_host + "/watch?v=" + std::to_string(i);
    }
    const auto row = must(insert_or_refresh_media(lock.connection(), media));
    if (rng() % 10 != 0) {
      ProbeUpdate probe{.duration_secs = 10.0 + rng() % 7200, .kind = media.kind};
      if (!audio) probe.width = 1920, probe.height = 1080, probe.video_codec = "h264";
      probe.audio_codec = "aac";
      must(store_probe_result(lock.connection(), row.id, probe));
    }
    if (rng() % 50 == 0) must(set_media_missing(lock.connection(), row.id, true));
  }
  // Spread the registration times over two years.
  must(lock->exec("UPDATE media SET added_at = 1700000000000 + (abs(random()) % 63072000000)"));
  must(transaction.commit());
  // A library this size was built over months: its pages are in the main file, not the log.
  must(lock->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lumeroa-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto storage = must(open_database(dir / "lumeroa.db"));
  const auto start = std::chrono::steady_clock::now();
  fill(*storage);
  fmt::print("filled {} rows in {:.1f} s\n\n", kRows,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  std::size_t sink = 0;
  auto run_query = [&](MediaQuery query) {
    auto lock = storage->lock();
    sink += must(query_media(lock.connection(), query)).items.size();
  };
  struct Case {
    std::string name;
    int iterations;
    std::function<void(int)> body;
  };
  const std::vector<Case> cases = {
      {"query_media default page (limit 100)", 300, [&](int) { run_query({.limit = 100}); }},
      {"query_media two words, sort title, limit 100", 300,
       [&](int) { run_query({.search = "live concert", .sort = MediaSort::Title, .limit = 100}); }},
      {"query_media one letter 'a', limit 100", 100,
       [&](int) { run_query({.search = "a", .limit = 100}); }},
      {"query_media sort duration, limit 100", 100,
       [&](int) { run_query({.sort = MediaSort::Duration, .limit = 100}); }},
      {"media_stats", 100,
       [&](int) {
         auto lock = storage->lock();
         sink += must(media_stats(lock.connection())).count;
       }},
      {"insert_or_refresh_media new path", 300,
       [&](int i) {
         auto lock = storage->lock();
         sink +=
             must(insert_or_refresh_media(lock.connection(), {.path = fmt::format("/new/{}.mp4", i),
                                                              .title = "new clip",
                                                              .size_bytes = 5}))
                 .id;
       }},
      {"insert_or_refresh_media existing path", 300,
       [&](int i) {
         auto lock = storage->lock();
         sink +=
             must(insert_or_refresh_media(lock.connection(), {.path = fmt::format("/new/{}.mp4", i),
                                                              .title = "new clip",
                                                              .size_bytes = 6}))
                 .id;
       }},
  };
  // "after a write": every run follows a change to the table, so nothing remembered from the
  // previous run (the match count of a query) can be used.
  auto write = [&] {
    auto lock = storage->lock();
    must(set_media_missing(lock.connection(), 1, false));
  };
  fmt::print("{:<48} {:>10} {:>10} {:>14} {:>10}\n", "operation", "median ms", "p99 ms",
             "after a write", "p99 ms");
  for (const auto& c : cases) {
    const Timing t = measure(c.iterations, c.body, {});
    const bool reads = c.name.starts_with("query_media");
    const Timing cold = reads ? measure(c.iterations, c.body, write) : Timing{};
    fmt::print("{:<48} {:>10.3f} {:>10.3f}", c.name, t.median_ms, t.p99_ms);
    if (reads) fmt::print(" {:>14.3f} {:>10.3f}", cold.median_ms, cold.p99_ms);
    fmt::print("\n");
  }
  if (std::getenv("LUMEROA_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
