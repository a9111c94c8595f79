// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/url.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "links/url_host.h"

namespace lumeroa::links {

namespace {

using detail::append_percent_encoded;
using detail::EncodeSet;

// Stands for "past the end of the input"; real code points never exceed U+10FFFF.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9');
}

char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Only ever called on text the parser has already reduced to ASCII.
std::string narrow(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += static_cast<char>(c);
  return out;
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Path segments are compared after percent-encoding, so "%2e" spellings of dots count as dots.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Decodes the input and drops what browsers drop before parsing: C0 controls and spaces at
// either end, and tabs and newlines anywhere (they often sneak in from wrapped text).
std::u32string clean_input(std::string_view input) {
  std::u32string decoded = detail::decode_utf8_lossy(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The basic URL parser without a base URL, encoding override or state override. States that can
// only be reached with a base URL (relative references) are absent: input without a scheme fails.
class UrlParser {
 public:
  explicit UrlParser(std::u32string input) : input_(std::move(input)) {}

  std::optional<Url> parse() {
    for (;;) {
      if (!step()) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  char32_t at(std::ptrdiff_t index) const {
    return index >= 0 && index < static_cast<std::ptrdiff_t>(input_.size()) ? input_[index] : kEof;
  }
  char32_t c() const { return at(pointer_); }
  // The code point after the current one, i.e. the start of what remains.
  char32_t next() const { return at(pointer_ + 1); }

  // Characters that end the authority, host and port for this URL's scheme.
  bool ends_authority(char32_t ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\');
  }
  bool is_path_separator(char32_t ch) const { return ch == '/' || (special_ && ch == '\\'); }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  bool set_host(std::u32string_view text) {
    std::optional<detail::Host> host = detail::parse_host(text, !special_);
    if (!host) return false;
    url_.host_kind = host->kind;
    url_.host = std::move(host->serialized);
    return true;
  }

  void start_query() {
    url_.query.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::Fragment;
  }

  void shorten_path() {
    auto& path = url_.path_segments;
    // A file URL keeps its drive letter: "file:///C:/.." stays at "file:///C:/".
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  bool step() {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start();
      case State::Scheme:
        return scheme();
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes();
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes();
      case State::PathOrAuthority:
        return path_or_authority();
      case State::Authority:
        return authority();
      case State::Host:
        return host();
      case State::Port:
        return port();
      case State::File:
        return file();
      case State::FileSlash:
        return file_slash();
      case State::FileHost:
        return file_host();
      case State::PathStart:
        return path_start();
      case State::Path:
        return path();
      case State::OpaquePath:
        return opaque_path();
      case State::Query:
        return query();
      case State::Fragment:
        return fragment();
    }
    return false;
  }

  bool scheme_start() {
    if (!is_ascii_alpha(c())) return false;  // no scheme, and no base URL to resolve against
    buffer_ += ascii_lower(c());
    state_ = State::Scheme;
    return true;
  }

  bool scheme() {
    const char32_t ch = c();
    if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
      buffer_ += ascii_lower(ch);
      return true;
    }
    if (ch != ':') return false;  // not a scheme after all, and no base URL
    set_scheme(narrow(buffer_));
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special_) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (next() == '/') {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool special_authority_slashes() {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c() == '/' && next() == '/') {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  // Special schemes take any number of slashes (or backslashes) before the authority.
  bool special_authority_ignore_slashes() {
    if (c() != '/' && c() != '\\') {
      state_ = State::Authority;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority() {
    if (c() == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  // Collects everything up to the end of the authority; the text before the last '@' is the
  // userinfo, and the host is re-read from after it.
  bool authority() {
    const char32_t ch = c();
    if (ch == '@') {
      // An earlier '@' belongs to the userinfo, so it is kept, encoded.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, code_point,
                               EncodeSet::Userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (ends_authority(ch)) {
      if (at_sign_seen_ && buffer_.empty()) return false;  // credentials without a host
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_ += ch;
    return true;
  }

  bool host() {
    const char32_t ch = c();
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;  // a port without a host
      if (!set_host(buffer_)) return false;
      buffer_.clear();
      state_ = State::Port;
      return true;
    }
    if (ends_authority(ch)) {
      --pointer_;
      if (special_ && buffer_.empty()) return false;
      if (!set_host(buffer_)) return false;
      buffer_.clear();
      state_ = State::PathStart;
      return true;
    }
    // Colons inside an IPv6 literal are not the port separator.
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_ += ch;
    return true;
  }

  bool port() {
    const char32_t ch = c();
    if (ch >= '0' && ch <= '9') {
      buffer_ += ch;
      return true;
    }
    if (!ends_authority(ch)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char32_t digit : buffer_) {
        value = value * 10 + (digit - '0');
        if (value > 65535) return false;
      }
      const std::optional<std::uint16_t> default_value = default_port(url_.scheme);
      if (default_value == value) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(value);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file() {
    url_.host_kind = HostKind::Empty;
    url_.host.clear();
    if (c() == '/' || c() == '\\') {
      state_ = State::FileSlash;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool file_slash() {
    if (c() == '/' || c() == '\\') {
      state_ = State::FileHost;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool file_host() {
    const char32_t ch = c();
    if (ch != kEof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
      buffer_ += ch;
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x" names a drive, not a host: the letter becomes the first path segment.
      path_buffer_ = narrow(buffer_);
      buffer_.clear();
      state_ = State::Path;
      return true;
    }
    if (!buffer_.empty()) {
      if (!set_host(buffer_)) return false;
      if (url_.host == "localhost") {
        url_.host_kind = HostKind::Empty;
        url_.host.clear();
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    return true;
  }

  bool path_start() {
    const char32_t ch = c();
    if (special_) {
      state_ = State::Path;
      if (ch != '/' && ch != '\\') --pointer_;
    } else if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      state_ = State::Path;
      if (ch != '/') --pointer_;
    }
    return true;
  }

  bool path() {
    const char32_t ch = c();
    if (ch != kEof && !is_path_separator(ch) && ch != '?' && ch != '#') {
      append_percent_encoded(path_buffer_, ch, EncodeSet::Path);
      return true;
    }
    auto& segments = url_.path_segments;
    const bool separator = is_path_separator(ch);
    if (is_double_dot_segment(path_buffer_)) {
      shorten_path();
      // "/a/.." ends in a directory, so it keeps an empty last segment.
      if (!separator) segments.emplace_back();
    } else if (is_single_dot_segment(path_buffer_)) {
      if (!separator) segments.emplace_back();
    } else {
      if (url_.scheme == "file" && segments.empty() && is_windows_drive_letter(path_buffer_)) {
        path_buffer_[1] = ':';
      }
      segments.push_back(std::move(path_buffer_));
    }
    path_buffer_.clear();
    if (ch == '?') start_query();
    if (ch == '#') start_fragment();
    return true;
  }

  bool opaque_path() {
    const char32_t ch = c();
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch == ' ') {
      // Were the query and fragment dropped later, a space before them would end the path and be
      // trimmed by the next parse; encoding just that space keeps the path stable.
      const char32_t following = next();
      url_.opaque_path_text += (following == '?' || following == '#') ? "%20" : " ";
    } else if (ch != kEof) {
      append_percent_encoded(url_.opaque_path_text, ch, EncodeSet::C0Control);
    }
    return true;
  }

  // Encoding each code point as it arrives gives the same result as encoding the whole query at
  // the end, because the output encoding is always UTF-8 here.
  bool query() {
    const char32_t ch = c();
    if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      append_percent_encoded(*url_.query, ch,
                             special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return true;
  }

  bool fragment() {
    if (c() != kEof) append_percent_encoded(*url_.fragment, c(), EncodeSet::Fragment);
    return true;
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  bool special_ = false;
  // Raw code points of the scheme, authority, host or port being read.
  std::u32string buffer_;
  // The path segment being read, already percent-encoded.
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool Url::has_host() const {
  return host_kind != HostKind::None;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

bool Url::includes_credentials() const {
  return !username.empty() || !password.empty();
}

std::optional<std::uint16_t> Url::effective_port() const {
  return port ? port : default_port(scheme);
}

std::string Url::pathname() const {
  if (opaque_path) return opaque_path_text;
  std::string out;
  for (const std::string& segment : path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Without "/." a path starting with "//" would read back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  return UrlParser(clean_input(input)).parse();
}

}  // namespace lumeroa::links
