// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/info.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/overloaded.h"
#include "core/unicode.h"
#include "extractor/format_spec.h"
#include "extractor/tool_versions.h"
#include "platform/child_process.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using downloads::DownloadError;
using platform::ChildProcess;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading the answer.
//
// The answer runs to megabytes (every format carries long addresses, headers and fragment
// lists) of which we keep a few members. simdjson reads it; the members are taken by a reader
// that sees the document as a stream of events. simdjson cannot say where a problem is, so
// when it refuses the text, or the reader refuses a member, nlohmann's event parser reads the
// text again with the same reader: it names line and column, and its verdict is the one that
// counts (it also takes nesting deeper than simdjson does).

// One scalar value of the document.
using Scalar =
    std::variant<std::nullptr_t, bool, std::string_view, std::int64_t, std::uint64_t, double>;

// The "thumbnails" list, of which only the address of the last element that has one counts.
struct ThumbnailList {
  std::optional<std::string> last_url;
};

// The "url" of one element of that list. Any value may stand here (an element without a text
// address is simply passed over); only a text is taken.
struct ThumbnailUrl {
  std::optional<std::string>* last_url;
};

// Where the value of a member goes. A member that is not read (monostate) is skipped whatever
// it holds.
using Slot = std::variant<std::monostate, std::optional<std::string>*, std::optional<bool>*,
                          std::optional<double>*, std::optional<std::uint32_t>*,
                          std::optional<std::uint64_t>*, bool* /* the DRM marker */,
                          std::vector<RawFormat>* /* formats */, ThumbnailList*, ThumbnailUrl>;

struct Target {
  std::string_view name;
  Slot slot;
};

template <typename Owner>
struct Member {
  std::string_view name;
  Slot (*slot)(Owner&);
};

constexpr std::array<Member<RawInfo>, 21> kInfoMembers{{
    {"_type", [](RawInfo& i) -> Slot { return &i.type; }},
    {"title", [](RawInfo& i) -> Slot { return &i.title; }},
    {"uploader", [](RawInfo& i) -> Slot { return &i.uploader; }},
    {"channel", [](RawInfo& i) -> Slot { return &i.channel; }},
    {"upload_date", [](RawInfo& i) -> Slot { return &i.upload_date; }},
    {"release_date", [](RawInfo& i) -> Slot { return &i.release_date; }},
    {"license", [](RawInfo& i) -> Slot { return &i.license; }},
    {"webpage_url", [](RawInfo& i) -> Slot { return &i.webpage_url; }},
    {"extractor_key", [](RawInfo& i) -> Slot { return &i.extractor_key; }},
    {"is_live", [](RawInfo& i) -> Slot { return &i.is_live; }},
    {"live_status", [](RawInfo& i) -> Slot { return &i.live_status; }},
    {"duration", [](RawInfo& i) -> Slot { return &i.duration; }},
    {"thumbnail", [](RawInfo& i) -> Slot { return &i.thumbnail; }},
    {"formats", [](RawInfo& i) -> Slot { return &i.formats; }},
    {"format_id", [](RawInfo& i) -> Slot { return &i.format_id; }},
    {"ext", [](RawInfo& i) -> Slot { return &i.ext; }},
    {"vcodec", [](RawInfo& i) -> Slot { return &i.vcodec; }},
    {"acodec", [](RawInfo& i) -> Slot { return &i.acodec; }},
    {"height", [](RawInfo& i) -> Slot { return &i.height; }},
    {"filesize", [](RawInfo& i) -> Slot { return &i.filesize; }},
    {"filesize_approx", [](RawInfo& i) -> Slot { return &i.filesize_approx; }},
}};

constexpr std::array<Member<RawFormat>, 12> kFormatMembers{{
    {"format_id", [](RawFormat& f) -> Slot { return &f.format_id; }},
    {"ext", [](RawFormat& f) -> Slot { return &f.ext; }},
    {"vcodec", [](RawFormat& f) -> Slot { return &f.vcodec; }},
    {"acodec", [](RawFormat& f) -> Slot { return &f.acodec; }},
    {"height", [](RawFormat& f) -> Slot { return &f.height; }},
    {"fps", [](RawFormat& f) -> Slot { return &f.fps; }},
    {"abr", [](RawFormat& f) -> Slot { return &f.abr; }},
    {"tbr", [](RawFormat& f) -> Slot { return &f.tbr; }},
    {"filesize", [](RawFormat& f) -> Slot { return &f.filesize; }},
    {"filesize_approx", [](RawFormat& f) -> Slot { return &f.filesize_approx; }},
    {"has_drm", [](RawFormat& f) -> Slot { return &f.drm; }},
    {"protocol", [](RawFormat& f) -> Slot { return &f.protocol; }},
}};

template <typename Owner, std::size_t N>
Target find_member(const std::array<Member<Owner>, N>& members, Owner& owner,
                   std::string_view key) {
  for (const auto& member : members) {
    if (member.name == key) return {member.name, member.slot(owner)};
  }
  return {};
}

// Stores `value` when it has the slot's type; false when it has another.
bool assign(std::optional<std::string>& slot, const Scalar& value) {
  const auto* text = std::get_if<std::string_view>(&value);
  if (text != nullptr) slot = std::string(*text);
  return text != nullptr;
}

bool assign(std::optional<bool>& slot, const Scalar& value) {
  const auto* flag = std::get_if<bool>(&value);
  if (flag != nullptr) slot = *flag;
  return flag != nullptr;
}

bool assign(std::optional<double>& slot, const Scalar& value) {
  if (const auto* d = std::get_if<double>(&value)) {
    slot = *d;
  } else if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    slot = static_cast<double>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    slot = static_cast<double>(*i);
  } else {
    return false;
  }
  return true;
}

// Integers only: a number written with a fraction or an exponent is refused, even 1.0.
template <typename T>
bool assign(std::optional<T>& slot, const Scalar& value) {
  static_assert(std::is_unsigned_v<T>);
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  std::optional<std::uint64_t> whole;
  if (const auto* u = std::get_if<std::uint64_t>(&value)) whole = *u;
  if (const auto* i = std::get_if<std::int64_t>(&value); i != nullptr && *i >= 0) {
    whole = static_cast<std::uint64_t>(*i);
  }
  if (!whole || *whole > kMax) return false;
  slot = static_cast<T>(*whole);
  return true;
}

// Takes the members we read from the document's events and checks their types. Where the
// events come from is not its business; a refusal leaves `problem()` saying why.
class AnswerReader {
 public:
  bool begin_object() {
    if (skipping_ > 0) return ++skipping_, true;
    if (depth_ == 0) return depth_ = 1, true;
    if (depth_ == 2) {
      if (!in_thumbnails_) info_.formats.emplace_back();
      return depth_ = 3, true;
    }
    return begin_member_container();
  }

  bool begin_array() {
    if (skipping_ > 0) return ++skipping_, true;
    if (depth_ == 2 && in_thumbnails_) return skipping_ = 1, true;  // an element without a url
    if (depth_ == 0 || depth_ == 2) return refuse_shape();
    if (auto* formats = std::get_if<std::vector<RawFormat>*>(&target_.slot)) {
      (*formats)->clear();
      target_ = {};
      return depth_ = 2, true;
    }
    if (auto* thumbnails = std::get_if<ThumbnailList*>(&target_.slot)) {
      (*thumbnails)->last_url.reset();
      target_ = {};
      in_thumbnails_ = true;
      return depth_ = 2, true;
    }
    return begin_member_container();
  }

  bool end_container() {
    if (skipping_ > 0) return --skipping_, true;
    if (--depth_ == 1) in_thumbnails_ = false;
    return true;
  }

  bool key(std::string_view name) {
    if (skipping_ > 0) return true;
    if (depth_ == 1) {
      target_ = name == "thumbnails" ? Target{"thumbnails", &thumbnails_}
                                     : find_member(kInfoMembers, info_, name);
    } else if (in_thumbnails_) {
      target_ = name == "url" ? Target{"url", ThumbnailUrl{&thumbnails_.last_url}} : Target{};
    } else {
      target_ = find_member(kFormatMembers, info_.formats.back(), name);
    }
    return true;
  }

  bool scalar(const Scalar& value) {
    if (skipping_ > 0) return true;
    if (depth_ == 2 && in_thumbnails_) return true;  // an element without a url
    if (depth_ == 0 || depth_ == 2) return refuse_shape();
    const Target target = std::exchange(target_, {});
    const bool is_null = std::holds_alternative<std::nullptr_t>(value);
    return std::visit(core::Overloaded{
                          [](std::monostate) { return true; },
                          [&](bool* drm) {
                            // Any value may stand here; only true and a text other than
                            // "false" mean protected.
                            const auto* text = std::get_if<std::string_view>(&value);
                            *drm = value == Scalar(true) || (text != nullptr && *text != "false");
                            return true;
                          },
                          [&](std::vector<RawFormat>* formats) {
                            if (!is_null) return refuse(target);
                            formats->clear();
                            return true;
                          },
                          [&](ThumbnailList* thumbnails) {
                            if (!is_null) return refuse(target);
                            thumbnails->last_url.reset();
                            return true;
                          },
                          [&](ThumbnailUrl url) {
                            if (const auto* text = std::get_if<std::string_view>(&value)) {
                              *url.last_url = std::string(*text);
                            }
                            return true;
                          },
                          [&](auto* slot) {
                            if (is_null) {
                              slot->reset();
                              return true;
                            }
                            return assign(*slot, value) || refuse(target);
                          },
                      },
                      target.slot);
  }

  // Inside a container that is not read: the caller may skip its content.
  bool skipping() const { return skipping_ > 0; }
  const std::string& problem() const { return problem_; }
  RawInfo take() {
    if (!info_.thumbnail) info_.thumbnail = std::move(thumbnails_.last_url);
    return std::move(info_);
  }

 private:
  // An object or a list as a member's value: skipped when the member is not read (or is the
  // DRM marker or a thumbnail's url, which any value may be), refused where a scalar is
  // expected.
  bool begin_member_container() {
    const Target target = std::exchange(target_, {});
    if (auto* drm = std::get_if<bool*>(&target.slot)) {
      **drm = false;
    } else if (!std::holds_alternative<std::monostate>(target.slot) &&
               !std::holds_alternative<ThumbnailUrl>(target.slot)) {
      return refuse(target);
    }
    skipping_ = 1;
    return true;
  }

  bool refuse(const Target& target) {
    const std::string_view expected =
        std::visit(core::Overloaded{
                       [](std::optional<std::string>*) { return "a text"; },
                       [](std::optional<bool>*) { return "true or false"; },
                       [](std::optional<double>*) { return "a number"; },
                       [](std::optional<std::uint32_t>*) { return "an unsigned 32-bit integer"; },
                       [](std::optional<std::uint64_t>*) { return "an unsigned integer"; },
                       [](std::vector<RawFormat>*) { return "a list"; },
                       [](ThumbnailList*) { return "a list"; },
                       [](const auto&) { return "something else"; },  // never refused
                   },
                   target.slot);
    problem_ = "member '" + std::string(target.name) + "' must be " + std::string(expected);
    return false;
  }

  bool refuse_shape() {
    problem_ = depth_ == 0 ? "the answer must be a JSON object"
                           : "every element of 'formats' must be an object";
    return false;
  }

  RawInfo info_;
  ThumbnailList thumbnails_;
  // 0 outside the answer, 1 in it, 2 in its formats (or thumbnails) list, 3 in one element
  int depth_ = 0;
  bool in_thumbnails_ = false;  // the list at depth 2 is "thumbnails"
  int skipping_ = 0;            // nesting level inside a value that is not read
  Target target_;               // the member whose value comes next
  std::string problem_;
};

// Feeds the reader from simdjson's document.
bool walk(simdjson::dom::element element, AnswerReader& reader) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      if (!reader.begin_object()) return false;
      if (!reader.skipping()) {
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (const auto field : object) {
          if (!reader.key(field.key) || !walk(field.value, reader)) return false;
        }
      }
      return reader.end_container();
    }
    case Type::ARRAY: {
      if (!reader.begin_array()) return false;
      if (!reader.skipping()) {
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (const auto item : array) {
          if (!walk(item, reader)) return false;
        }
      }
      return reader.end_container();
    }
    case Type::STRING:
      return reader.scalar(element.get_string().value_unsafe());
    case Type::INT64:
      return reader.scalar(element.get_int64().value_unsafe());
    case Type::UINT64:
      return reader.scalar(element.get_uint64().value_unsafe());
    case Type::DOUBLE:
      return reader.scalar(element.get_double().value_unsafe());
    case Type::BOOL:
      return reader.scalar(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
      return reader.scalar(nullptr);
  }
  return false;
}

// Hands the text to nlohmann's lexer one character at a time and notes how far it has read,
// so that a refused member can be placed.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** reached = nullptr;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    *reached = ++at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const auto line_start = before.rfind('\n');
  const auto column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann's events, handed to the reader with the position of every refusal.
class PlacingHandler final : public nlohmann::json_sax<nlohmann::json> {
 public:
  PlacingHandler(std::string_view text, AnswerReader& reader)
      : text_(text), reader_(reader), reached_(text.data()) {}

  const char** reached() { return &reached_; }
  const std::string& error() const { return error_; }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(std::string_view(value)); }
  bool binary(binary_t&) override { return true; }  // not produced by the JSON reader
  bool start_object(std::size_t) override { return done(reader_.begin_object()); }
  bool key(string_t& name) override { return done(reader_.key(name)); }
  bool end_object() override { return done(reader_.end_container()); }
  bool start_array(std::size_t) override { return done(reader_.begin_array()); }
  bool end_array() override { return done(reader_.end_container()); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error …", or
    // without a place: "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string_view what = error.what();
    if (const auto at = what.find(" at line "); at != std::string_view::npos) {
      error_ = what.substr(at + 4);
      return false;
    }
    if (const auto tag_end = what.find("] ");
        what.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    error_ = line_and_column(text_, position == 0 ? 0 : position - 1) + ": " + std::string(what);
    return false;
  }

 private:
  bool scalar(const Scalar& value) { return done(reader_.scalar(value)); }

  // After a refusal the offending value starts at the first token after the last event that
  // went through (the lexer may have read one character beyond a number, never further).
  bool done(bool accepted) {
    const auto offset = static_cast<std::size_t>(reached_ - text_.data());
    if (accepted) {
      mark_ = offset;
      return true;
    }
    std::size_t start = std::min(mark_, text_.size());
    while (start < text_.size() &&
           std::string_view(" \t\r\n:,").find(text_[start]) != std::string_view::npos) {
      ++start;
    }
    error_ = line_and_column(text_, start) + ": " + reader_.problem();
    return false;
  }

  std::string_view text_;
  AnswerReader& reader_;
  const char* reached_;
  std::size_t mark_ = 0;
  std::string error_;
};

std::expected<RawInfo, std::string> parse_placing_problems(std::string_view json) {
  AnswerReader reader;
  PlacingHandler handler(json, reader);
  const TrackingIterator first{json.data(), handler.reached()};
  const TrackingIterator last{json.data() + json.size(), handler.reached()};
  try {
    if (nlohmann::json::sax_parse(first, last, &handler)) return reader.take();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!handler.error().empty()) return std::unexpected(handler.error());
  return std::unexpected(std::string("the answer could not be read"));
}

// The tracks of "subtitles" and "automatic_captions": objects from a language key to the list
// of forms the track comes in. Anything of another shape is passed over, as are keys the
// download could not ask for and YouTube's live chat, which is no subtitle.
void read_subtitle_tracks(simdjson::dom::element root, RawInfo& info) {
  for (const bool automatic : {false, true}) {
    simdjson::dom::object tracks;
    if (root[automatic ? "automatic_captions" : "subtitles"].get(tracks) != simdjson::SUCCESS) {
      continue;
    }
    for (const auto track : tracks) {
      if (info.subtitles.size() >= kMaxListedSubtitles) return;
      const std::string_view language = track.key;
      if (language == "live_chat" || language.starts_with(kAutoCaptionPrefix) ||
          !is_valid_subtitle_id(language)) {
        continue;
      }
      simdjson::dom::array forms;
      if (track.value.get(forms) != simdjson::SUCCESS) continue;
      std::optional<std::string_view> ext;
      std::optional<std::string_view> name;
      for (const auto form : forms) {
        std::string_view text;
        if (form["ext"].get(text) == simdjson::SUCCESS && !text.empty()) ext = text;
        if (!name && form["name"].get(text) == simdjson::SUCCESS && !text.empty()) name = text;
      }
      if (!ext) continue;
      const std::string id = automatic ? std::string(kAutoCaptionPrefix) + std::string(language)
                                       : std::string(language);
      if (std::any_of(info.subtitles.begin(), info.subtitles.end(),
                      [&](const SubtitleTrack& known) { return known.id == id; })) {
        continue;
      }
      info.subtitles.push_back({id, std::string(language),
                                core::to_valid_utf8(name.value_or(language)),
                                core::to_valid_utf8(*ext), automatic});
    }
  }
}

// `padded` holds the same text as `json` followed by the few readable bytes simdjson's vector
// loads may touch.
std::expected<RawInfo, std::string> read_answer(std::string_view json,
                                                simdjson::padded_string_view padded) {
  {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
      AnswerReader reader;
      if (walk(root, reader)) {
        RawInfo info = reader.take();
        read_subtitle_tracks(root, info);
        return info;
      }
    }
  }
  return parse_placing_problems(json);
}

// As `read_answer`, with the listing read from the same document when the answer is a list.
std::expected<Description, std::string> read_description(std::string_view json,
                                                         simdjson::padded_string_view padded,
                                                         std::size_t entries) {
  {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
      AnswerReader reader;
      if (walk(root, reader)) {
        Description description{reader.take(), std::nullopt};
        read_subtitle_tracks(root, description.info);
        if (is_listing_type(description.info.type)) {
          description.playlist = read_playlist(root, entries);
        }
        return description;
      }
    }
  }
  auto info = parse_placing_problems(json);
  if (!info) return std::unexpected(std::move(info.error()));
  // Read only by the slower reader, which takes deeper nesting: no listing is that deep.
  if (is_listing_type(info->type)) {
    return std::unexpected(std::string("the listing is nested too deeply to be read"));
  }
  return Description{std::move(*info), std::nullopt};
}

// ---------------------------------------------------------------------------------------------
// The output of a description run: a line for each listed entry ("LMPL 12"), then the answer.

constexpr std::string_view kListingMarker = "LMPL ";
constexpr std::size_t kMaxMarkerLine = 64;  // longer marker lines are cut; they hold a number

class DescriptionOutput {
 public:
  // The answer keeps its first `cap` + 1 bytes: one more than is accepted, so that an answer
  // over the limit is recognised.
  explicit DescriptionOutput(std::size_t cap) : cap_(cap) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty() && !in_answer_) {
      const auto end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      // The line is a marker line as long as what has come of it agrees with the marker, and
      // one that ends before the marker is complete is not one.
      const std::size_t have = line_.size();
      const bool agrees =
          have >= kListingMarker.size() ||
          kListingMarker.substr(have).starts_with(part.substr(0, kListingMarker.size() - have));
      const bool complete = have + part.size() >= kListingMarker.size();
      if (!agrees || (end != std::string_view::npos && !complete)) {
        in_answer_ = true;
        keep(line_);
        line_.clear();
        break;
      }
      line_.append(part.substr(0, kMaxMarkerLine - std::min(kMaxMarkerLine, line_.size())));
      if (end == std::string_view::npos) return;
      on_marker_line(std::string_view(line_).substr(kListingMarker.size()));
      line_.clear();
      bytes.remove_prefix(end + 1);
    }
    keep(bytes);
  }

  // Entries announced so far.
  std::size_t entries() const { return entries_; }
  std::string& answer() { return answer_; }

 private:
  void keep(std::string_view bytes) {
    const std::size_t room = cap_ + 1 - std::min(cap_ + 1, answer_.size());
    answer_.append(bytes.substr(0, room));
  }

  // A single item is announced too, without a number ("NA"); only entries count.
  void on_marker_line(std::string_view index) {
    if (!index.empty() &&
        std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      ++entries_;
    }
  }

  std::size_t cap_;
  bool in_answer_ = false;
  std::string line_;  // the marker line so far
  std::string answer_;
  std::size_t entries_ = 0;
};

constexpr std::string_view kDrmReason = "this media is protected (DRM) and cannot be downloaded";
constexpr std::string_view kAccountReason = "this media requires an account or is private";
constexpr std::string_view kUnsupportedSiteReason = "this website is not supported";

// ---------------------------------------------------------------------------------------------
// The yt-dlp in use.

constexpr std::string_view kNoPluginDirs = "--no-plugin-dirs";

// "YYYY.MM.DD" with an optional ".N" build number; nothing for any other answer.
std::optional<std::array<int, 3>> release_date(std::string_view version) {
  std::array<int, 3> date{};
  const std::size_t widths[] = {4, 2, 2};
  for (std::size_t part = 0; part < 4; ++part) {
    const auto dot = version.find('.');
    const auto digits = version.substr(0, dot);
    const bool all_digits =
        !digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits || (part < 3 && digits.size() != widths[part])) return std::nullopt;
    if (part < 3) date[part] = std::stoi(std::string(digits));
    if (dot == std::string_view::npos) return part >= 2 ? std::optional(date) : std::nullopt;
    version.remove_prefix(dot + 1);
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The first `count` characters of `text` (code points, not bytes).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    core::next_code_point(text, pos);
  }
  return text.substr(0, pos);
}

// The status after the first "http error ", when digits follow it at once and fit 16 bits.
std::optional<std::uint16_t> http_status(std::string_view lower) {
  constexpr std::string_view kMarker = "http error ";
  const auto at = lower.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + kMarker.size();
  std::uint32_t status = 0;
  bool any = false;
  for (; pos < lower.size() && lower[pos] >= '0' && lower[pos] <= '9'; ++pos) {
    any = true;
    status = status * 10 + static_cast<std::uint32_t>(lower[pos] - '0');
    if (status > 65535) return std::nullopt;
  }
  return any ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(status)) : std::nullopt;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != text.npos; });
}

}  // namespace

std::expected<RawInfo, std::string> parse_raw_info(std::string_view json) {
  return read_answer(json, simdjson::padded_string(json));
}

std::expected<Description, std::string> parse_description(std::string_view json,
                                                          std::size_t playlist_entries) {
  return read_description(json, simdjson::padded_string(json), playlist_entries);
}

std::vector<RawFormat> format_list(const RawInfo& info) {
  if (!info.formats.empty()) return info.formats;
  if (!info.format_id) return {};
  return {RawFormat{.format_id = info.format_id,
                    .ext = info.ext,
                    .vcodec = info.vcodec,
                    .acodec = info.acodec,
                    .height = info.height,
                    .filesize = info.filesize,
                    .filesize_approx = info.filesize_approx}};
}

bool is_live(const RawInfo& info) {
  if (info.is_live == true) return true;
  const auto& status = info.live_status;
  return status == "is_live" || status == "post_live" || status == "is_upcoming";
}

std::vector<std::string> common_arguments(const fs::path& cache_dir, bool knows_plugin_dirs) {
  std::vector<std::string> arguments{"--ignore-config"};
  if (knows_plugin_dirs) arguments.emplace_back(kNoPluginDirs);
  arguments.insert(arguments.end(), {"--no-playlist", "--no-color", "--no-mtime", "--cache-dir",
                                     cache_dir.string()});
  return arguments;
}

bool ytdlp_knows_plugin_dirs(const fs::path& executable, std::stop_token stop) {
  const auto version = program_version(executable, "--version", stop);
  const auto date = version ? release_date(*version) : std::nullopt;
  return date && *date >= std::array<int, 3>{2025, 2, 19};
}

bool newer_extractor_may_fix(const DownloadError& error) {
  const auto* unsupported = std::get_if<DownloadError::Unsupported>(&error.kind());
  // Nor does it help when the user's own browser's cookies could not be read.
  return unsupported != nullptr && unsupported->reason != kDrmReason &&
         unsupported->reason != kAccountReason &&
         !unsupported->reason.starts_with(kBrowserCookiesUnread);
}

std::string_view failure_code(const DownloadError& error) {
  return std::visit(core::Overloaded{
                        [](const DownloadError::Http& http) -> std::string_view {
                          if (http.status == 404 || http.status == 410) return "not_found";
                          if (http.status == 401 || http.status == 403 || http.status == 451)
                            return "sign_in";
                          if (http.status >= 500 && http.status <= 599) return "server_error";
                          return "other";
                        },
                        [](const DownloadError::Network& network) -> std::string_view {
                          const std::string lower = ascii_lower(network.message);
                          return lower.find("timed out") != std::string::npos ||
                                         lower.find("timeout") != std::string::npos
                                     ? "timed_out"
                                     : "unreachable";
                        },
                        [](const DownloadError::Unsupported& unsupported) -> std::string_view {
                          if (unsupported.reason == kDrmReason) return "drm";
                          if (unsupported.reason == kAccountReason) return "sign_in";
                          if (unsupported.reason == kUnsupportedSiteReason) return "unsupported";
                          return "other";
                        },
                        [](const auto&) -> std::string_view { return "other"; },
                    },
                    error.kind());
}

DownloadError map_extractor_error(std::string_view error_output) {
  constexpr std::size_t kLinesRead = 30;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; lines.size() < kLinesRead && start < error_output.size();) {
    const auto end = error_output.find('\n', start);
    auto line = error_output.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  constexpr std::string_view kFailed = "the extractor failed";
  std::string_view chosen = kFailed;
  if (!lines.empty()) {
    const auto error_line = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
      return line.find("ERROR:") != std::string_view::npos;
    });
    chosen = core::trim_white_space(error_line != lines.end() ? *error_line : lines.front());
  }

  const std::string lower = ascii_lower(chosen);
  std::string_view stripped = chosen;
  while (stripped.starts_with("ERROR:")) stripped.remove_prefix(6);
  std::string message(first_characters(core::trim_white_space(stripped), 300));
  // A line with nothing after its "ERROR:" says no more than that the run failed.
  if (message.empty()) message = kFailed;

  if (const auto status = http_status(lower)) return DownloadError::Http{*status};
  if (contains_any(lower, {"drm"})) return DownloadError::Unsupported{std::string(kDrmReason)};
  // An account, a members' area, an age confirmation or a bot check: a signed-in session
  // gets past each ("use --cookies" is how the extractor itself suggests one).
  if (contains_any(
          lower, {"sign in", "signin", "log in", "login", "private", "members-only", "members only",
                  "confirm your age", "age-restricted", "age restricted",
                  "inappropriate for some users", "not a bot", "authentication", "--cookies"})) {
    return DownloadError::Unsupported{std::string(kAccountReason)};
  }
  if (contains_any(lower, {"unsupported url"})) {
    return DownloadError::Unsupported{std::string(kUnsupportedSiteReason)};
  }
  if (contains_any(lower, {"no space left", "disk full"})) return DownloadError::DiskFull{};
  if (contains_any(lower,
                   {"timed out", "connection", "temporary failure", "network", "getaddrinfo"})) {
    return DownloadError::Network{std::move(message)};
  }
  return DownloadError::Unsupported{std::move(message)};
}

std::chrono::milliseconds listing_time_limit(const ExtractLimits& limits) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::minutes(10);
  return std::min(limits.time_limit * 10, kLongest);
}

std::vector<std::string> description_arguments(std::size_t entries) {
  return {"--flat-playlist",
          "--lazy-playlist",
          "--playlist-items",
          "1:" + std::to_string(entries + 1),
          "--print",
          std::string(kListingMarker) + "%(playlist_index)s",
          "--dump-single-json",
          "--no-warnings"};
}

std::expected<Description, DownloadError> describe_link(
    const ToolLocator& tools, const std::string& link, std::stop_token stop,
    const ExtractLimits& limits, const ListingProgress& progress, const RunContext& context) {
  using Clock = ChildProcess::Clock;
  const auto executable = tools.locate_ytdlp();
  if (!executable) {
    return std::unexpected(
        DownloadError::Unsupported{"the media extractor (yt-dlp) is not installed"});
  }
  std::vector<std::string> argv{executable->string()};
  for (auto& argument : common_arguments(tools.components_dir() / "cache",
                                         ytdlp_knows_plugin_dirs(*executable, stop))) {
    argv.push_back(std::move(argument));
  }
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  for (auto& argument : description_arguments(limits.playlist_entries)) {
    argv.push_back(std::move(argument));
  }
  // Lives until the run has ended: then its cookie file goes.
  auto session = RunSession::prepare(context);
  if (!session) return std::unexpected(session.error());
  argv.insert(argv.end(), session->arguments().begin(), session->arguments().end());
  // After "--" the link is never read as an option, whatever it starts with.
  argv.insert(argv.end(), {"--", link});

  auto child = ChildProcess::spawn(argv, {.capture_stdout = true, .capture_stderr = true});
  if (!child) return std::unexpected(DownloadError::from_file_error(child.error()));

  const auto timed_out = [] {
    return std::unexpected(DownloadError::Network{"the source took too long to answer"});
  };
  const auto started = Clock::now();
  auto deadline = started + limits.time_limit;
  DescriptionOutput output(limits.output_cap);
  std::string errors;  // the first `error_cap` bytes
  bool listing = false;
  std::size_t reported = 0;
  Clock::time_point reported_at;
  const auto follow = [&](const platform::OutputEvent& event, std::string_view bytes) {
    if (event.stream == platform::ChildStream::Err) {
      errors.append(bytes.substr(0, limits.error_cap - std::min(limits.error_cap, errors.size())));
      return;
    }
    output.feed(bytes);
    if (output.entries() == 0) return;
    const auto now = Clock::now();
    if (!listing) {
      listing = true;
      deadline = started + listing_time_limit(limits);
    } else if (output.entries() == reported || now - reported_at < std::chrono::milliseconds(500)) {
      return;
    }
    reported = output.entries();
    reported_at = now;
    if (progress) progress(reported);
  };

  std::vector<char> buffer(64 * 1024);
  for (bool running = true; running;) {
    // While a listing runs its count is told again every second even when it stands still:
    // a screen that started to listen after the first word (or missed it) learns it then.
    const auto beat = reported_at + std::chrono::seconds(1);
    const bool beating = listing && progress && beat < deadline;
    const auto event = (*child)->read_some(buffer, beating ? beat : deadline, stop);
    if (beating && event.kind == platform::OutputEvent::Kind::TimedOut) {
      reported_at = Clock::now();
      progress(reported);
      continue;
    }
    switch (event.kind) {
      case platform::OutputEvent::Kind::Data:
        follow(event, std::string_view(buffer.data(), event.size));
        break;
      case platform::OutputEvent::Kind::StreamEnd:
        break;
      case platform::OutputEvent::Kind::Exited:
      case platform::OutputEvent::Kind::Complete:
        running = false;
        break;
      case platform::OutputEvent::Kind::TimedOut:
        (*child)->kill();
        return timed_out();
      case platform::OutputEvent::Kind::Stopped:
        (*child)->kill();
        return std::unexpected(DownloadError::Canceled{});
      case platform::OutputEvent::Kind::Failed:
        (*child)->kill();
        return std::unexpected(DownloadError::Io{"the extractor's output could not be read"});
    }
  }
  const auto exit = (*child)->wait(deadline, stop);
  if (!exit) {
    if (exit.error() == platform::WaitEnd::Stopped) {
      return std::unexpected(DownloadError::Canceled{});
    }
    return timed_out();
  }
  // What is left in the pipes once yt-dlp has been collected, and with it everything it
  // started: a helper it left running may have held them open.
  const auto drained = std::min(deadline, Clock::now() + std::chrono::seconds(2));
  for (;;) {
    const auto event = (*child)->read_some(buffer, drained);
    if (event.kind == platform::OutputEvent::Kind::Data) {
      follow(event, std::string_view(buffer.data(), event.size));
    } else if (event.kind != platform::OutputEvent::Kind::StreamEnd) {
      break;
    }
  }

  if (!exit->success()) {
    const std::string text = core::to_valid_utf8(errors);
    if (context.cookies_from_browser && context.request.cookies.empty()) {
      if (auto failure = browser_cookies_failure(text)) {
        return std::unexpected(DownloadError::Unsupported{std::move(*failure)});
      }
    }
    return std::unexpected(map_extractor_error(text));
  }
  // The listing's end: the count it came to, when that was not told yet.
  if (listing && output.entries() != reported && progress) progress(output.entries());
  std::string& answer = output.answer();
  if (answer.size() > limits.output_cap) {
    return std::unexpected(DownloadError::Unsupported{"extractor output too large"});
  }
  // Read in place: a copy of a large answer costs more than its reading.
  answer.reserve(answer.size() + simdjson::SIMDJSON_PADDING);
  auto description =
      read_description(answer, simdjson::padded_string_view(answer), limits.playlist_entries);
  if (!description) {
    return std::unexpected(
        DownloadError::Unsupported{"unreadable extractor output: " + description.error()});
  }
  return std::move(*description);
}

std::expected<RawInfo, DownloadError> extract_info(const ToolLocator& tools,
                                                   const std::string& link, std::stop_token stop,
                                                   const ExtractLimits& limits) {
  auto description = describe_link(tools, link, stop, limits);
  if (!description) return std::unexpected(std::move(description.error()));
  return std::move(description->info);
}

}  // namespace lumeroa::extractor
