// SPDX-License-Identifier: GPL-3.0-or-later
// Reading yt-dlp's description of a page and building the offered formats from it: a 5 MB
// answer with 400 formats, made up in memory as yt-dlp writes them for a long video. Prints
// the first run, then the median and the 99th percentile of the runs after it; see
// bench/README.md.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "extractor/formats.h"
#include "extractor/info.h"
#include "run_timing.h"

namespace {

using namespace lumeroa;

// Makes one large JSON answer in memory, then times three jobs on it: reading it and building the
// format options, refusing a copy with a fault near its end, and a plain nlohmann::json parse for
// comparison. AnswerMaker writes the text piece by piece, with its helpers drawing from one seeded
// generator, so adding or moving a draw changes everything after it. main builds the text before
// any timing starts. Each timed job also checks its result and ends the program if the outcome is
// not the expected one.
constexpr int kFormats = 400;
constexpr int kRuns = 50;
constexpr int kReferenceRuns = 10;

// Writes JSON by joining strings and escapes nothing, so any piece put between quotes must be free
// of quotes, backslashes and control characters.
class AnswerMaker {
 public:
  // The members are appended in document order, each loop between the text that opens its array or
  // object and the text that closes it. The generator moves on with each call, so a second call on
  // the same object would give different text.
  std::string make() {
    std::string out =
        R"({"id": "x7Hq2LmNp0A", "title": "A long evening concert \u2014 full recording",)"
        R"( "description": ")" +
        words(400) +
        R"(",)"
        R"( "uploader": "Hall Recordings", "channel": "Hall Recordings",)"
        R"( "upload_date": "20240315", "duration": 7261.5, "is_live": false,)"
        R"( "live_status": "not_live", "extractor_key": "Youtube",)"
        R"( "webpage_url": "https://www.youtube.com/watch?v=x7Hq2LmNp0A",)"
        R"( "tags": [)";
    for (int i = 0; i < 40; ++i) out += fmt::format(R"({}"{}")", i ? ", " : "", words(2));
    out += R"(], "formats": [)";
    for (int i = 0; i < kFormats; ++i) {
      // These 399 line breaks are the only ones in the document, which makes it 400 lines long.
      if (i > 0) out += ",\n";
      out += format(i);
    }
    out += R"(], "thumbnails": [)";
    for (int i = 0; i < 60; ++i) {
      out += fmt::format(R"({}{{"url": "https://i.ytimg.com/vi/x7Hq2LmNp0A/{}.jpg?sqp={}",)"
                         R"( "preference": {}, "id": "{}", "height": 90, "width": 120,)"
                         R"( "resolution": "120x90"}})",
                         i ? ", " : "", token(10), token(40), -i, i);
    }
    out += R"(], "automatic_captions": {)";
    // 150 languages with six file types each give 900 caption entries.
    for (int lang = 0; lang < 150; ++lang) {
      out += fmt::format(R"({}"l{}": [)", lang ? ", " : "", lang);
      // Counts the entries written for this language, as the loop over the file types has no index
      // to tell when a comma is due.
      int n = 0;
      for (const char* ext : {"json3", "srv1", "srv2", "srv3", "ttml", "vtt"}) {
        out += fmt::format(R"({}{{"ext": "{}", "url": "https://www.youtube.com/api/timedtext?v=)"
                           R"(x7Hq2LmNp0A&ei={}&caps=asr&opi=112496729&xoaf=5&hl=en&ip=0.0.0.0)"
                           R"(&ipbits=0&expire=1710500000&sparams=ip%2Cipbits%2Cexpire%2Cv%2Cei)"
                           R"(&signature={}&key=yt8&kind=asr&lang=en&tlang=l{}&fmt={}",)"
                           R"( "name": "Language {} from English"}})",
                           n++ ? ", " : "", ext, token(22), token(80), lang, ext, lang);
      }
      out += "]";
    }
    // The closing brace of the document has to stay the last character: main inserts its faulty
    // member just before it.
    out += R"(}, "format_id": "137+140", "ext": "mp4", "vcodec": "avc1.640028",)"
           R"( "acodec": "mp4a.40.2", "height": 1080, "filesize_approx": 612345678})";
    return out;
  }

 private:
  // Both bounds of the distribution are inclusive, hence n - 1: pick(10) gives 0 to 9. n must be
  // at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // The alphabet has 64 characters, so pick(64) reaches each of them but not the terminating zero.
  // None of them needs escaping in JSON or in an address.
  std::string token(int length) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string text;
    for (int i = 0; i < length; ++i) text += kChars[pick(64)];
    return text;
  }

  std::string words(int count) {
    // pick(10) below has to match the number of entries here. The last word puts non-ASCII letters
    // into the text directly, whereas the title in make() carries a JSON escape for the reader to
    // decode.
    static constexpr std::array kWords{"concert",   "live",         "orchestra", "piano",
                                       "encore",    "symphony",     "night",     "hall",
                                       "recording", "\u00e9t\u00e9"};
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + kWords[pick(10)];
    return text;
  }

  // A media address as the big sites sign them: about a kilobyte of parameters.
  std::string media_url(int itag) {
    // The percent signs stand as they are, since fmt gives a meaning only to braces.
    return fmt::format(
        "https://rr{}---sn-{}.googlevideo.com/videoplayback?expire=1710500000&ei={}&ip=203.0.113.7"
        "&id=o-{}&itag={}&source=youtube&requiressl=yes&xpc={}&mh=Qx&mm=31%2C29&mn=sn-{}%2Csn-{}"
        "&ms=au%2Crdu&mv=m&mvi=4&pl=24&initcwndbps=1582500&vprv=1&svpuc=1&mime=video%2Fmp4"
        "&gir=yes&clen={}&dur=7261.500&lmt=1710400000000000&mt=1710470000&fvip=4&keepalive=yes"
        "&c=ANDROID&txp=5532434&sparams=expire%2Cei%2Cip%2Cid%2Citag%2Csource%2Crequiressl%2C"
        "xpc%2Cvprv%2Csvpuc%2Cmime%2Cgir%2Cclen%2Cdur%2Clmt&sig={}&lsparams=mh%2Cmm%2Cmn%2Cms"
        "%2Cmv%2Cmvi%2Cpl%2Cinitcwndbps&lsig={}",
        pick(9), token(8), token(22), token(44), itag, token(60), token(8), token(8),
        pick(900000000), token(160), token(120));
  }

  // Draws the properties of one format first, then derives codecs, extension and sizes from them
  // so that the entry agrees with itself. The index i becomes part of the format_id and keeps it
  // unique.
  std::string format(int i) {
    static constexpr std::array kHeights{144, 240, 360, 480, 720, 1080, 1440, 2160};
    const int kind = pick(4);  // 0: audio only, 1: complete, else video only
    // The argument has to match the number of heights above.
    const int height = kHeights[pick(8)];
    const bool webm = pick(2) == 0;
    const bool hls = pick(3) == 0;
    const std::string vcodec = kind == 0 ? "none" : webm ? "vp09.00.40.08" : "avc1.640028";
    const std::string acodec = kind == 0 || kind == 1 ? (webm ? "opus" : "mp4a.40.2") : "none";
    const std::string ext = kind == 0 ? (webm ? "webm" : "m4a") : (webm ? "webm" : "mp4");
    // Doubled braces come out as single ones. Values that may be null are passed as strings, so
    // that null and numbers both land unquoted. The last piece needs the J delimiter because its
    // text contains a parenthesis followed by a quote, which would end a plain raw string. Widths
    // are whole numbers: a height of 480 gives 7680 / 9 = 853.
    std::string text = fmt::format(
        R"({{"format_id": "{}-{}", "format_note": "{}p", "ext": "{}", "protocol": "{}",)"
        R"( "acodec": "{}", "vcodec": "{}", "url": "{}", "width": {}, "height": {},)"
        R"( "fps": {}, "audio_channels": {}, "quality": {}, "has_drm": false,)"
        R"( "tbr": {}.{}, "filesize": {}, "filesize_approx": null, "abr": {}, "vbr": {},)"
        R"( "asr": {}, "source_preference": -1, "language": "en", "language_preference": -1,)"
        R"( "preference": null, "dynamic_range": "SDR", "container": "{}_dash",)"
        R"( "manifest_url": "{}", "downloader_options": {{"http_chunk_size": 10485760}},)"
        R"( "http_headers": {{"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/)"
        R"(537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36", "Accept": "text/html,)"
        R"(application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "Accept-Language": )"
        R"("en-us,en;q=0.5", "Sec-Fetch-Mode": "navigate"}}, "video_ext": "{}",)"
        R"( "audio_ext": "{}", "resolution": "{}", "aspect_ratio": 1.78,)"
        R"J( "format": "{} - {}p ({})", "fragments": [)J",
        i, kind, height, ext, hls ? "m3u8_native" : "https", acodec, vcodec, media_url(i),
        height * 16 / 9, kind == 0 ? "null" : std::to_string(height), kind == 0 ? "null" : "30",
        kind == 0 ? "2" : "null", pick(10), pick(9000), pick(1000), pick(900000000),
        kind == 0 ? "129.4" : "null", kind == 0 ? "null" : "2345.6", kind == 0 ? "48000" : "null",
        ext, media_url(i + 1000), kind == 0 ? "none" : ext, kind == 0 ? ext : "none",
        kind == 0 ? "audio only" : fmt::format("{}x{}", height * 16 / 9, height), i, height, ext);
    // Streamed formats list their pieces.
    if (hls) {
      // Each piece takes about 440 characters, so 60 of them add some 26 KB. With about a third of
      // the 400 formats streamed, that is around 3.5 MB, the greater part of the answer.
      for (int f = 0; f < 60; ++f) {
        text += fmt::format(R"({}{{"url": "{}&sq={}", "duration": 10.0}})", f ? ", " : "",
                            media_url(i).substr(0, 400), f);
      }
    }
    // Closes the fragment array, which stays empty for formats that are not streamed, and the
    // format itself.
    return text + "]}";
  }

  std::mt19937 rng_{20240315};
};

}  // namespace

int main() {
  using lumeroa::bench::print;
  using lumeroa::bench::time_runs;
  const std::string answer = AnswerMaker().make();
  // Set by the timed function on each run and printed once the timing is over.
  std::size_t offered = 0;
  std::printf("answer: %.2f MB, %d formats\n", static_cast<double>(answer.size()) / 1e6, kFormats);

  print("parse_raw_info + build_format_options", time_runs(kRuns, [&] {
          const auto info = extractor::parse_raw_info(answer);
          // Copying nothing out of the timed function but the count keeps the reading and the
          // building as its main cost.
          if (!info) {
            std::fprintf(stderr, "the answer was refused: %s\n", info.error().c_str());
            std::exit(1);
          }
          const auto choices = extractor::build_format_options(*info, true);
          offered = choices.video.size() + choices.audio.size();
        }));
  std::printf("  (%zu options offered)\n", offered);

  // The same answer with one member of the wrong type at its very end: the reader that names
  // line and column reads it all again.
  std::string refused = answer;
  refused.insert(refused.size() - 1, R"(, "height": 1.5)");
  // Success is the error here: if the faulty answer is accepted, the program ends with 1.
  print("refused answer (line and column of the fault)", time_runs(kReferenceRuns, [&] {
          if (extractor::parse_raw_info(refused)) std::exit(1);
        }));

  // Builds the complete document tree, including the members that the format options do not need.
  print("reference: nlohmann::json::parse, whole document", time_runs(kReferenceRuns, [&] {
          const auto document = nlohmann::json::parse(answer);
          if (!document.is_object()) std::exit(1);
        }));
  return 0;
}
