// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/subtitles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/unicode.h"
#include "library/media_files.h"

namespace lumeroa::library {

namespace fs = std::filesystem;

namespace {

// Finds the sidecars of one media file and rewrites SubRip text as WebVTT. `find_subtitle_tracks`
// lists the folder once, gathering media stems and candidate names, and judges the candidates only
// when the listing is over, because the media file that claims a sidecar may be listed after it.
// Each sidecar kept gets its label from `language_label`. `srt_to_webvtt` works apart from this:
// it settles the encoding, then goes line by line and has lines with an arrow rebuilt by
// `webvtt_timing_line`. The tables are constant and the functions share no other state.
constexpr std::size_t kMaxLanguageChars = 40;

// The dot lets a language text have several parts, as "part2.en" does, which is why
// `belongs_to_longer_stem` has to look at it again.
bool is_language_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '@' || c == '.';
}

// The length is in bytes. `all_of` is true for an empty text, so "clip..srt" is refused only by
// the test for emptiness.
bool is_language_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxLanguageChars &&
         std::all_of(text.begin(), text.end(), is_language_char);
}

// Bytes outside A to Z pass through unchanged, whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether `stem.{a prefix of language up to one of its dots}` is the stem of another media
// file of the folder, which the sidecar then belongs to.
bool belongs_to_longer_stem(const std::string& stem, std::string_view language,
                            const std::unordered_set<std::string>& media_stems) {
  // With the stem "clip" and the language "part2.en" the one dot gives "clip.part2"; if that is a
  // media stem, the sidecar is not this file's. A language without a dot, such as "en", never
  // enters the loop.
  for (auto dot = language.find('.'); dot != std::string_view::npos;
       dot = language.find('.', dot + 1)) {
    std::string longer = stem;
    longer += '.';
    longer.append(language.substr(0, dot));
    if (media_stems.contains(longer)) return true;
  }
  return false;
}

// The views point at string literals, so a name handed out by `language_name` stays valid for the
// whole run.
struct Language {
  std::string_view code;           // ISO 639-1
  std::string_view bibliographic;  // ISO 639-2/B, where it differs from the terminology code
  std::string_view terminology;    // ISO 639-2/T
  std::string_view name;
};

// A new row needs the array's count raised with it.
constexpr std::array<Language, 37> kLanguages{{
    {"ar", "", "ara", "Arabic"},
    {"bg", "", "bul", "Bulgarian"},
    {"bn", "", "ben", "Bengali"},
    {"ca", "", "cat", "Catalan"},
    {"cs", "cze", "ces", "Czech"},
    {"da", "", "dan", "Danish"},
    {"de", "ger", "deu", "German"},
    {"el", "gre", "ell", "Greek"},
    {"en", "", "eng", "English"},
    {"es", "", "spa", "Spanish"},
    {"fa", "per", "fas", "Persian"},
    {"fi", "", "fin", "Finnish"},
    {"fr", "fre", "fra", "French"},
    {"he", "", "heb", "Hebrew"},
    {"hi", "", "hin", "Hindi"},
    {"hr", "", "hrv", "Croatian"},
    {"hu", "", "hun", "Hungarian"},
    {"id", "", "ind", "Indonesian"},
    {"it", "", "ita", "Italian"},
    {"ja", "", "jpn", "Japanese"},
    {"ko", "", "kor", "Korean"},
    {"ms", "may", "msa", "Malay"},
    {"nb", "", "nob", "Norwegian Bokmål"},
    {"nl", "dut", "nld", "Dutch"},
    {"no", "", "nor", "Norwegian"},
    {"pl", "", "pol", "Polish"},
    {"pt", "", "por", "Portuguese"},
    {"ro", "rum", "ron", "Romanian"},
    {"ru", "", "rus", "Russian"},
    {"sk", "slo", "slk", "Slovak"},
    {"sr", "", "srp", "Serbian"},
    {"sv", "", "swe", "Swedish"},
    {"th", "", "tha", "Thai"},
    {"tr", "", "tur", "Turkish"},
    {"uk", "", "ukr", "Ukrainian"},
    {"vi", "", "vie", "Vietnamese"},
    {"zh", "chi", "zho", "Chinese"},
}};

// Any of the three codes matches, in any case: "de", "GER" and "deu" all give "German". The length
// test also keeps an empty text from matching an empty field.
std::optional<std::string_view> language_name(std::string_view code) {
  if (code.size() < 2 || code.size() > 3) return std::nullopt;
  const std::string lower = ascii_lower(code);
  for (const auto& language : kLanguages) {
    if (lower == language.code || lower == language.terminology ||
        (!language.bibliographic.empty() && lower == language.bibliographic)) {
      return language.name;
    }
  }
  return std::nullopt;
}

// True for an empty text, so a caller that needs at least one character must test for that itself.
bool all_of_class(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// A region ("US", "419") or a script ("Hans") after a language code.
bool is_region_or_script(std::string_view text) {
  return (text.size() == 2 && all_of_class(text, is_ascii_letter)) ||
         (text.size() == 3 && all_of_class(text, is_ascii_digit)) ||
         (text.size() == 4 && all_of_class(text, is_ascii_letter));
}

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five it leaves undefined stay
// the control characters of the same number, as browsers decode them.
constexpr std::array<char32_t, 32> kWindows1252High{{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
}};

// Bytes outside 0x80 to 0x9F have the same number as their Unicode character. Byte 0x93, for one,
// takes entry 19 of the table, U+201C.
std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    // `char` may be signed; without the cast the high bytes would be negative and miss the range
    // test.
    const auto byte = static_cast<unsigned char>(c);
    core::append_utf8(out, byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : byte);
  }
  return out;
}

// Digits only, without a sign. A number too large for `unsigned` gives nothing instead of a
// wrapped value.
std::optional<unsigned> digits_value(std::string_view text) {
  if (text.empty() || !all_of_class(text, is_ascii_digit)) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A SubRip timestamp ("01:02:03,456", also with one-digit fields or another count of
// fraction digits) as WebVTT writes it ("01:02:03.456"); nothing when it is none.
std::optional<std::string> webvtt_timestamp(std::string_view token) {
  const auto mark = token.find_first_of(",.");
  const std::string_view clock = token.substr(0, mark);
  std::string_view fraction =
      mark == std::string_view::npos ? std::string_view() : token.substr(mark + 1);
  // A mark must be followed by digits alone: "00:00:01," is no timestamp, while "00:00:01" without
  // a mark is one.
  if (mark != std::string_view::npos &&
      (fraction.empty() || !all_of_class(fraction, is_ascii_digit))) {
    return std::nullopt;
  }
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const auto colon = clock.find(':', start);
    // Tested before the write, so a fourth field, as in "1:2:3:4", ends the parse instead of
    // running past the array.
    if (count == fields.size()) return std::nullopt;
    fields[count++] = clock.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Hours may be left out but minutes may not: "02:03,4" becomes "00:02:03.400", and "45" is
  // refused.
  if (count < 2) return std::nullopt;
  const std::string_view hours = count == 3 ? fields[0] : "0";
  const std::string_view minutes = fields[count - 2];
  const std::string_view seconds = fields[count - 1];
  const auto h = digits_value(hours);
  const auto m = digits_value(minutes);
  const auto s = digits_value(seconds);
  // The length tests refuse padded fields such as "001", whose value alone would pass. Hours have
  // no such limit.
  if (!h || !m || !s || minutes.size() > 2 || seconds.size() > 2 || *m > 59 || *s > 59) {
    return std::nullopt;
  }
  // Further digits are cut off, not rounded: "1239" gives "123". No fraction at all gives "000".
  std::string millis(fraction.substr(0, 3));
  millis.resize(3, '0');  // ",5" is half a second
  std::string out = hours.size() < 2 ? "0" + std::string(hours) : std::string(hours);
  out += ':';
  if (minutes.size() < 2) out += '0';
  out += minutes;
  out += ':';
  if (seconds.size() < 2) out += '0';
  out += seconds;
  out += '.';
  out += millis;
  return out;
}

// A token that is no timestamp is still written out, with its commas made points: "1:75:00,5"
// fails on its minutes and comes out as "1:75:00.5".
std::string webvtt_timestamp_or_as_is(std::string_view token) {
  if (auto converted = webvtt_timestamp(token)) return std::move(*converted);
  std::string out(token);
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

// Line ends need no test here, since `srt_to_webvtt` has already cut the text at them.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// "00:00:01,000 --> 00:00:02,500 X1:…" with its timestamps as WebVTT writes them; what follows
// the second one (SubRip's position hints) is kept.
std::string webvtt_timing_line(std::string_view line, std::size_t arrow) {
  // `arrow` must be the position of a "-->" in `line`; that keeps both this cut and the one at
  // `arrow + 3` within the text.
  std::string_view start = line.substr(0, arrow);
  while (!start.empty() && is_blank(start.front())) start.remove_prefix(1);
  while (!start.empty() && is_blank(start.back())) start.remove_suffix(1);
  std::string_view rest = line.substr(arrow + 3);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  const auto end_of_token = std::find_if(rest.begin(), rest.end(), is_blank) - rest.begin();
  const std::string_view end = rest.substr(0, static_cast<std::size_t>(end_of_token));
  rest.remove_prefix(static_cast<std::size_t>(end_of_token));
  std::string out = webvtt_timestamp_or_as_is(start);
  out += " --> ";
  out += webvtt_timestamp_or_as_is(end);
  // `rest` still begins with the blank that ended the second timestamp, so no separator is added.
  out += rest;
  return out;
}

}  // namespace

std::vector<SubtitleTrack> find_subtitle_tracks(const fs::path& media_path) {
  const std::string stem = media_path.stem().native();
  const fs::path folder = media_path.parent_path();
  std::vector<SubtitleTrack> tracks;
  // A bare file name has no parent path, so there is no folder to list.
  if (stem.empty() || folder.empty()) return tracks;

  std::unordered_set<std::string> media_stems;
  std::vector<std::string> candidates;
  std::error_code ec;
  // An error on opening skips the loop; one while listing ends it, and the names gathered so far
  // are still used.
  for (fs::directory_iterator it(folder, ec), last; !ec && it != last; it.increment(ec)) {
    const fs::path& entry = it->path();
    // The stem of `media_path` itself lands here too, which does no harm: only stems longer than
    // it are looked up.
    if (kind_from_extension(entry)) {
      media_stems.insert(entry.stem().native());
      continue;
    }
    std::string name = entry.filename().native();
    // The name needs the stem, a dot and at least one character more. For "clip", the name
    // "clip2.en.srt" fails on the "2" where the dot should be.
    if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '.') {
      continue;
    }
    // Only plain files: the asset endpoint serves nothing else.
    std::error_code type_ec;
    // `symlink_status` looks at the entry itself, so a link to a subtitle file is left out, as is
    // an entry whose status cannot be read.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    candidates.push_back(std::move(name));
  }

  for (const std::string& name : candidates) {
    const std::string_view rest = std::string_view(name).substr(stem.size() + 1);
    // The last dot parts language and extension: "part2.en.srt" gives "part2.en" and "srt".
    // "clip.srt" leaves just "srt", without a language, and is passed over.
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view language = rest.substr(0, dot);
    const std::string_view ext = rest.substr(dot + 1);
    const std::string lower_ext = ascii_lower(ext);
    if (lower_ext != "vtt" && lower_ext != "srt") continue;
    if (!is_language_text(language)) continue;
    if (belongs_to_longer_stem(stem, language, media_stems)) continue;
    // Language and extension keep their case, so stem, language and extension joined by dots give
    // the real file name.
    tracks.push_back({.language = std::string(language),
                      .label = language_label(language),
                      .ext = std::string(ext),
                      .path = path_text(folder / name)});
  }
  // The listing has no fixed order. Two tracks cannot tie on both keys, as they would then have
  // the same file name.
  std::sort(tracks.begin(), tracks.end(), [](const SubtitleTrack& a, const SubtitleTrack& b) {
    return a.language != b.language ? a.language < b.language : a.ext < b.ext;
  });
  return tracks;
}

// "pt-BR" gives "Portuguese (pt-BR)". "en_US" has no dash, so the whole text is taken as the code
// and comes back unchanged because of its underscore.
std::string language_label(std::string_view language) {
  const auto dash = language.find('-');
  const std::string_view code = language.substr(0, dash);
  if (!all_of_class(code, is_ascii_letter)) return std::string(language);
  const auto name = language_name(code);
  if (!name) return std::string(language);
  if (dash == std::string_view::npos) return std::string(*name);
  // Everything after the first dash must be one region or script: "zh-Hans-CN" leaves "Hans-CN"
  // and is returned as it is.
  if (!is_region_or_script(language.substr(dash + 1))) return std::string(language);
  return std::string(*name) + " (" + std::string(language) + ")";
}

std::string srt_to_webvtt(std::string_view srt) {
  // Left in, the mark would end up behind the header, in the middle of the output.
  if (srt.starts_with("\xEF\xBB\xBF")) srt.remove_prefix(3);
  std::string decoded;
  // The choice is made for the whole text: a single ill-formed sequence has all of it read as
  // Windows-1252.
  if (core::to_valid_utf8(srt) != srt) {
    decoded = windows_1252_to_utf8(srt);
    // `srt` now views `decoded`, which is declared outside this block so that it lives through the
    // loop below.
    srt = decoded;
  }
  std::string out = "WEBVTT\n\n";
  out.reserve(out.size() + srt.size() + srt.size() / 16);
  while (!srt.empty()) {
    const auto end = srt.find_first_of("\r\n");
    const std::string_view line = srt.substr(0, end);
    // Any line holding an arrow is treated as a timing line, wherever it stands.
    if (const auto arrow = line.find("-->"); arrow != std::string_view::npos) {
      out += webvtt_timing_line(line, arrow);
    } else {
      out += line;
    }
    out += '\n';
    // Must come before the prefix is removed: `end` plus `skip` would wrap round. The last line
    // has had its "\n" added by now.
    if (end == std::string_view::npos) break;
    // "\r\n", "\r" and "\n" each end one line.
    const std::size_t skip = srt.substr(end).starts_with("\r\n") ? 2 : 1;
    srt.remove_prefix(end + skip);
  }
  return out;
}

}  // namespace lumeroa::library
