// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

namespace lumeroa::extractor {

namespace {

// Turns the raw formats of a page into a short menu of video and audio choices, each with a spec,
// labels and, where known, a size. build_format_options drops the formats that cannot be offered
// and hands the rest on as pointers into its own list, which must stay unchanged while they are in
// use. video_choice then makes at most one choice for a height, pairing a silent video with a
// separate audio track. On the audio side mp3_choice decides where converted sound comes from, the
// other conversions reuse its selector, and original_track offers tracks as they are.
constexpr std::size_t kMaxVideoOptions = 8;
constexpr std::string_view kSeparator = " · ";

// yt-dlp writes "none" for a stream that is absent, while an unset codec means it is not known;
// neither counts as real here.
bool real_codec(const std::optional<std::string>& codec) {
  return codec && !codec->empty() && *codec != "none";
}

// A height is enough, because a format may give its size in lines without naming its video codec.
bool has_picture(const RawFormat& f) {
  return real_codec(f.vcodec) || f.height.has_value();
}

// A file with picture and sound; one that names no codec at all is taken to be one too.
bool complete_file(const RawFormat& f) {
  return (has_picture(f) && real_codec(f.acodec)) || (!f.vcodec && !f.acodec);
}

// The video codec must say "none" outright. An unset one does not qualify, as the format might
// hold a picture.
bool audio_only(const RawFormat& f) {
  return f.vcodec == "none" && real_codec(f.acodec);
}

// A storyboard: the thumbnails of the timeline, which the extractor lists among the formats
// with neither picture nor sound codec. It is no media a user could ask for.
bool storyboard(const RawFormat& f) {
  return f.vcodec == "none" && f.acodec == "none";
}

// Compares the label and not the raw codec, so "avc1.640028" and "h264" both count. An unset codec
// becomes an empty text, which codec_label answers with "Other codec".
bool mp4_h264(const RawFormat& f) {
  return f.ext == "mp4" && codec_label(f.vcodec.value_or("")) == "H.264";
}

// Falls back to the total rate, which for an audio-only format is that of the sound. With neither
// known the result is 0, so such a track loses to one with a positive rate.
double audio_rate(const RawFormat& f) {
  return f.abr ? *f.abr : f.tbr.value_or(0);
}

// The exact size goes before the estimate; nothing when the format gives neither.
std::optional<std::uint64_t> size_of(const RawFormat& f) {
  return f.filesize ? f.filesize : f.filesize_approx;
}

// A number rounded to a whole one, halves away from zero, as text.
std::string whole(double value) {
  // The largest finite double has 309 digits before the point, so 400 characters are enough for
  // any value. A frame rate of 29.97 comes out as "30".
  char text[400];
  const auto [end, error] = std::to_chars(std::begin(text), std::end(text), std::round(value),
                                          std::chars_format::fixed, 0);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// The last of the formats accepted by `accept` that is greatest by `rank`: later ones win ties.
template <typename Accept, typename Rank>
const RawFormat* best_of(const std::vector<const RawFormat*>& formats, Accept accept, Rank rank) {
  const RawFormat* best = nullptr;
  for (const RawFormat* f : formats) {
    // Not less means greater or equal, so an equal format replaces the earlier one. yt-dlp lists
    // formats from worst to best, which makes the later one the better guess.
    if (accept(*f) && (best == nullptr || !(rank(*f) < rank(*best)))) best = f;
  }
  return best;
}

// Returns nothing when no format of this height qualifies, or when the one picked has no sound and
// no audio track fits it; the caller then goes on to the next height.
std::optional<FormatChoice> video_choice(const std::vector<const RawFormat*>& usable,
                                         std::uint32_t height, bool ffmpeg_installed) {
  const RawFormat* best = best_of(
      usable,
      [&](const RawFormat& f) {
        // Without FFmpeg two streams cannot be merged, so a format that lacks sound is no
        // candidate.
        return f.height == height && (ffmpeg_installed || complete_file(f));
      },
      [](const RawFormat& f) {
        // Tuples compare from left to right, so the bit rate only decides between formats equal in
        // the first two. A silent H.264 MP4 at 2000 kbit/s beats a complete VP9 WebM at 5000.
        return std::tuple(mp4_h264(f), complete_file(f), f.tbr.value_or(0));
      });
  if (best == nullptr) return std::nullopt;

  FormatChoice choice;
  choice.extension = best->ext.value_or("mp4");
  std::optional<std::string> audio_codec = best->acodec;
  if (complete_file(*best)) {
    // The id is read unchecked, here and below, because build_format_options lets only formats
    // with a valid id into `usable`.
    choice.spec.selector = *best->format_id;
    choice.size = size_of(*best);
  } else {
    const std::string video_ext = choice.extension;
    const RawFormat* audio = best_of(
        usable,
        [&](const RawFormat& f) {
          // WebM video is paired with WebM audio and MP4 with M4A, so that the streams fit the
          // container they are merged into. Other videos take the audio track with the highest
          // rate.
          if (!audio_only(f)) return false;
          if (video_ext == "webm") return f.ext == "webm";
          if (video_ext == "mp4") return f.ext == "m4a";
          return true;
        },
        audio_rate);
    if (audio == nullptr) return std::nullopt;
    // These are the three containers parse_format_spec accepts for "m". A video in another one,
    // say "mov", is merged into "mkv", and the extension shown follows.
    const bool mergeable = video_ext == "mp4" || video_ext == "webm" || video_ext == "mkv";
    choice.spec.container = mergeable ? video_ext : "mkv";
    choice.extension = *choice.spec.container;
    choice.spec.selector = *best->format_id + "+" + *audio->format_id;
    const auto video_size = size_of(*best);
    const auto audio_size = size_of(*audio);
    // A sum with one part missing would pass for the full size, so both must be known. The limit
    // is tested by subtraction because the addition itself could wrap around.
    if (video_size && audio_size &&
        *video_size <= std::numeric_limits<std::uint64_t>::max() - *audio_size) {
      choice.size = *video_size + *audio_size;
    }
    audio_codec = audio->acodec;
  }

  // 1080 gives "1080p" and 2160 gives "2160p · 4K".
  choice.quality = std::to_string(height) + (height < 2160 ? "p" : "p · 4K");
  choice.detail = display_extension(choice.extension);
  if (real_codec(best->vcodec)) {
    choice.detail += kSeparator;
    choice.detail += codec_label(*best->vcodec);
  }
  if (best->fps && *best->fps > 0) {
    choice.detail += std::string(kSeparator) + whole(*best->fps) + " fps";
  }
  if (!real_codec(audio_codec)) choice.detail += std::string(kSeparator) + "no audio";
  return choice;
}

std::optional<FormatChoice> mp3_choice(const std::vector<const RawFormat*>& usable,
                                       const std::vector<const RawFormat*>& audio_sources) {
  // Starts out for a page with separate audio tracks, where "ba" leaves the pick of the best one
  // to yt-dlp. The fallback below replaces only the selector and the detail.
  FormatChoice choice{.spec = {.selector = "ba", .audio = std::string(kMp3Conversion.audio)},
                      .quality = std::string(kMp3Conversion.quality),
                      .detail = std::string(kMp3Conversion.detail),
                      .extension = std::string(kMp3Conversion.extension),
                      .tag = OptionTag::Recommended};
  if (!audio_sources.empty()) return choice;

  // The smallest video with sound, to take the sound from; unknown sizes count as largest and
  // the earlier format wins a tie. Without one, a file that names no codec at all (a page's
  // plain <video>, taken for a complete file) is the source: FFmpeg finds its sound.
  constexpr auto kUnknown = std::numeric_limits<std::uint64_t>::max();
  const auto smallest_of = [&](auto&& accepted) {
    const RawFormat* smallest = nullptr;
    for (const RawFormat* f : usable) {
      if (!accepted(*f)) continue;
      // Strictly less, so with sizes unknown, 50 and 50 the first 50 is kept, and with no size
      // known the first accepted format.
      if (smallest == nullptr ||
          size_of(*f).value_or(kUnknown) < size_of(*smallest).value_or(kUnknown)) {
        smallest = f;
      }
    }
    return smallest;
  };
  const RawFormat* smallest =
      smallest_of([](const RawFormat& f) { return has_picture(f) && real_codec(f.acodec); });
  if (smallest == nullptr) {
    smallest = smallest_of([](const RawFormat& f) { return !f.vcodec && !f.acodec; });
  }
  // No source of sound at all: the caller then offers none of the conversions, not just no MP3.
  if (smallest == nullptr) return std::nullopt;
  choice.spec.selector = *smallest->format_id;
  choice.detail = "Extracted from the video with FFmpeg · VBR";
  return choice;
}

std::optional<FormatChoice> original_track(const std::vector<const RawFormat*>& audio_sources,
                                           std::string_view ext) {
  const RawFormat* best = best_of(
      audio_sources, [&](const RawFormat& f) { return f.ext == ext; }, audio_rate);
  if (best == nullptr) return std::nullopt;

  const std::string codec(real_codec(best->acodec) ? codec_label(*best->acodec) : "Audio");
  FormatChoice choice;
  choice.spec.selector = *best->format_id;
  // M4A goes by its container, WebM by the codec inside it: "M4A · 129 kbps" for a rate of 129.47,
  // but "Opus · 160 kbps".
  choice.quality = ext == "m4a" ? "M4A" : codec;
  if (best->abr || best->tbr) {
    choice.quality += std::string(kSeparator) + whole(audio_rate(*best)) + " kbps";
  }
  choice.detail = codec + std::string(kSeparator) + "original track";
  choice.extension = std::string(ext);
  choice.size = size_of(*best);
  return choice;
}

}  // namespace

FormatChoices build_format_options(const RawInfo& info, bool ffmpeg_installed) {
  // Must outlive `usable` and `audio_sources`, which point into it; being const, it cannot grow
  // and move its elements.
  const std::vector<RawFormat> formats = format_list(info);
  std::vector<const RawFormat*> usable;
  for (const RawFormat& f : formats) {
    // A format whose id could not be passed back to the extractor cannot be downloaded either.
    if (!f.drm && f.format_id && is_valid_selector(*f.format_id) && !storyboard(f)) {
      usable.push_back(&f);
    }
  }

  std::vector<std::uint32_t> heights;
  for (const RawFormat* f : usable) {
    if (f->height) heights.push_back(*f->height);
  }
  // unique removes only neighbours that are equal, so the sort has to come first. The descending
  // order also puts the tallest video at the front, which the limit and the "best quality" tag
  // rely on.
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  FormatChoices choices;
  // The height of each video choice, for the recommendation; none for a whole-file fallback.
  std::vector<std::optional<std::uint32_t>> choice_heights;
  for (const std::uint32_t height : heights) {
    // Counts the choices made, not the heights tried, so a height that yields nothing takes no
    // place.
    if (choices.video.size() == kMaxVideoOptions) break;
    if (auto choice = video_choice(usable, height, ffmpeg_installed)) {
      choices.video.push_back(std::move(*choice));
      // Has to grow in step with choices.video, since the recommendation below reads both by the
      // same index.
      choice_heights.push_back(height);
    }
  }

  // Reached when no height led to a choice, as for a direct file whose height is unknown. The
  // first complete file in the list is taken.
  if (choices.video.empty()) {
    const auto complete = std::find_if(usable.begin(), usable.end(),
                                       [](const RawFormat* f) { return complete_file(*f); });
    if (complete != usable.end()) {
      const RawFormat& f = **complete;
      const std::string ext = f.ext.value_or("mp4");
      choices.video.push_back({.spec = {.selector = *f.format_id},
                               .quality = display_extension(ext) + " · best available",
                               .detail = "Complete file provided by the source",
                               .extension = ext,
                               .size = size_of(f)});
      choice_heights.push_back(std::nullopt);
    }
  }

  if (!choices.video.empty()) choices.video.front().tag = OptionTag::BestQuality;
  // Finds the first, and so tallest, H.264 MP4 of at most 1080 lines: with a 2160 WebM, a 1080 MP4
  // and a 720 MP4, the 1080 one is tagged. If the match is the front choice, it keeps its "best
  // quality" tag and the search still ends, so no lesser choice is recommended.
  for (std::size_t i = 0; i < choices.video.size(); ++i) {
    FormatChoice& choice = choices.video[i];
    // The codec is recognised by the label video_choice wrote into the detail, so a change to that
    // wording must be made here too.
    if (choice.extension == "mp4" && choice.detail.find("H.264") != std::string::npos &&
        choice_heights[i] && *choice_heights[i] <= 1080) {
      if (choice.tag == OptionTag::None) choice.tag = OptionTag::Recommended;
      break;
    }
  }

  std::vector<const RawFormat*> audio_sources;
  std::copy_if(usable.begin(), usable.end(), std::back_inserter(audio_sources),
               [](const RawFormat* f) { return audio_only(*f); });
  if (ffmpeg_installed) {
    if (auto mp3 = mp3_choice(usable, audio_sources)) {
      // The other conversions take their sound from where the MP3 does.
      const std::string selector = mp3->spec.selector;
      // The selector is copied before this move, which leaves the strings of `mp3` with
      // unspecified content.
      choices.audio.push_back(std::move(*mp3));
      for (const AudioConversion& conversion : kAudioConversions) {
        choices.audio.push_back(
            {.spec = {.selector = selector,
                      .audio = std::string(conversion.audio),
                      .bit_rate = conversion.bit_rate
                                      ? std::optional<std::string>(*conversion.bit_rate)
                                      : std::nullopt},
             .quality = std::string(conversion.quality),
             .detail = std::string(conversion.detail),
             .extension = std::string(conversion.extension)});
      }
    }
  }
  for (const std::string_view ext : {"m4a", "webm"}) {
    if (auto track = original_track(audio_sources, ext)) {
      // Without FFmpeg there is no MP3 to carry the recommendation, so the first original track
      // gets it. The test for an empty list keeps a second track from being tagged as well.
      if (!ffmpeg_installed && choices.audio.empty()) track->tag = OptionTag::Recommended;
      choices.audio.push_back(std::move(*track));
    }
  }
  return choices;
}

// Matches prefixes, because codec names carry a profile after them, as in "avc1.640028" or
// "mp4a.40.2". The result always views a literal, never the argument or the local copy, so the
// caller may keep it.
std::string_view codec_label(std::string_view codec) {
  // The shortest prefix below has three letters, so a shorter name could not match.
  if (codec.size() < 3) return "Other codec";
  std::string lower(codec);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto starts = [&](std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return lower.starts_with(prefix); });
  };
  if (starts({"avc", "h264"})) return "H.264";
  if (starts({"vp9", "vp09"})) return "VP9";
  if (starts({"av1", "av01"})) return "AV1";
  if (starts({"hev", "hvc", "h265"})) return "HEVC";
  if (starts({"vp8"})) return "VP8";
  if (starts({"mp4a", "aac"})) return "AAC";
  if (starts({"opus"})) return "Opus";
  if (starts({"vorbis"})) return "Vorbis";
  if (starts({"mp3"})) return "MP3";
  if (starts({"flac"})) return "FLAC";
  return "Other codec";
}

// Changes only ASCII letters, whatever the locale: "m4a" becomes "M4A".
std::string display_extension(std::string_view ext) {
  if (ext == "webm") return "WebM";
  std::string upper(ext);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<std::string_view> tag_text(OptionTag tag) {
  switch (tag) {
    case OptionTag::BestQuality:
      return "Best quality";
    case OptionTag::Recommended:
      return "Recommended";
    case OptionTag::None:
      break;
  }
  return std::nullopt;
}

}  // namespace lumeroa::extractor
