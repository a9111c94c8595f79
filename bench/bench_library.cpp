// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_library.h"

#include <random>
#include <string>
#include <vector>

#include "storage/connection.h"
#include "storage/media_store.h"

namespace lumeroa::bench {

using namespace lumeroa::storage;

namespace {

// Generates the same synthetic media library on each run and writes it through the storage layer
// in one transaction. Each pass of the loop builds a title from the word list, inserts the row,
// and then uses the returned row id to attach probe data and now and then to mark the row missing.
// These choices come from one generator with a fixed seed, while the registration times come from
// SQLite's own random(). A storage error ends the process through must().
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

}  // namespace

void fill_library(Storage& storage) {
  std::mt19937 rng(42);
  // Returns a copy of the entry, so the caller may change the word without touching the list.
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  auto lock = storage.lock();
  // One transaction spans all rows, since SQLite would otherwise commit each statement by itself.
  auto transaction = must(Transaction::begin(lock.connection()));
  for (int i = 0; i < kMediaRows; ++i) {
    std::string title;
    // 2 + (0 to 6) gives two to eight words.
    const int words = 2 + static_cast<int>(rng() % 7);
    for (int w = 0; w < words; ++w) {
      if (w) title += ' ';
      std::string word = pick(kWords);
      // The range test lets only ASCII letters through: "café" may become "Café", while "über" and
      // "москва" start with a multi-byte sequence that must not be altered.
      if (rng() % 4 == 0 && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 32);
      title += word;
    }
    if (rng() % 3 == 0) title += fmt::format(" ({})", 1990 + rng() % 36);
    const bool audio = rng() % 4 == 0;
    // The loop index in the brackets keeps the paths distinct even when two titles come out equal.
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
    // One row in ten stays unprobed.
    if (rng() % 10 != 0) {
      ProbeUpdate probe{.duration_secs = 10.0 + rng() % 7200, .kind = media.kind};
      // The commas tie all three assignments to the condition, so audio rows get no picture size
      // or video codec.
      if (!audio) probe.width = 1920, probe.height = 1080, probe.video_codec = "h264";
      probe.audio_codec = "aac";
      must(store_probe_result(lock.connection(), row.id, probe));
    }
    if (rng() % 50 == 0) must(set_media_missing(lock.connection(), row.id, true));
  }
  // Spread the registration times over two years.
  must(lock->exec("UPDATE media SET added_at = 1700000000000 + (abs(random()) % 63072000000)"));
  // The commit has to come first: SQLite refuses a checkpoint on a connection with an open write
  // transaction.
  must(transaction.commit());
  // A library this size was built over months: its pages are in the main file, not the log.
  must(lock->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

}  // namespace lumeroa::bench
