// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/url_host.h"

#include "core/unicode.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumeroa::links {

using namespace std::string_view_literals;

namespace detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Stands for "past the end of the input"; real code points never exceed U+10FFFF.
constexpr char32_t kEof = 0xFFFFFFFF;

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  if (set == EncodeSet::C0Control) return false;
  if (set == EncodeSet::Fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  switch (set) {
    case EncodeSet::Query:
      return false;
    case EncodeSet::SpecialQuery:
      return c == '\'';
    case EncodeSet::Path:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
    default:
      return false;
  }
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  core::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kUpperHex[b >> 4];
    out += kUpperHex[b & 0x0F];
  }
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (std::size_t i = 0; i < bytes.size();) {
    // An encoded surrogate stands for one lone surrogate, which becomes one U+FFFD.
    if (byte(i) == 0xED && i + 3 <= bytes.size() && byte(i + 1) >= 0xA0 &&
        is_continuation(byte(i + 1)) && is_continuation(byte(i + 2))) {
      out += kReplacement;
      i += 3;
      continue;
    }
    out += core::next_code_point(bytes, i);
  }
  return out;
}

namespace {

// ---- IPv4 ----

// 2^32 is already out of range for every part, so larger values need not be told apart.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 33;

// Parses one dot-separated part: decimal, octal with a leading "0", or hex with "0x"/"0X".
// A bare "0x" counts as zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : part) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4Saturated);
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Domains whose last label looks numeric are taken as IPv4 addresses (and fail if they are not
// valid ones), so that "example.0x10" cannot pose as a domain.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts left over.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

using Ipv6Address = std::array<std::uint16_t, 8>;

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // Trailing dotted-decimal IPv4 address filling the last two pieces.
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const std::uint32_t number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // leading zeros are not allowed here
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Move the pieces after "::" to the end; the zeros they leave behind are the compressed run.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Index of the first longest run of at least two zero pieces, the one "::" replaces.
std::optional<std::size_t> compressed_piece_index(const Ipv6Address& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  const std::optional<std::size_t> compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kLowerHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// ---- Opaque hosts and domains ----

bool is_forbidden_host_code_point(char32_t c) {
  static constexpr std::string_view kForbidden = "\0\t\n\r #/:<>?@[\\]^|"sv;
  return c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::C0Control);
  }
  return out;
}

std::string percent_decode(std::u32string_view input) {
  std::string bytes;
  for (char32_t c : input) core::append_utf8(bytes, c);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high =
        i + 2 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 1])) : -1;
    const int low = i + 2 < bytes.size() ? hex_value(static_cast<unsigned char>(bytes[i + 2])) : -1;
    if (bytes[i] == '%' && high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One shared UTS #46 processor; ICU documents these as immutable and usable from any thread.
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are all off in the lenient mode the URL
// parser uses, so only bidi and joiner checks are asked for, without transitional mapping.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  }();
  return instance.get();
}

// ICU has no switch for the hyphen and DNS-length checks, so the errors they raise are dropped
// here; empty labels are a length check too.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(const std::string& utf8) {
  const UIDNA* idna = uts46();
  if (idna == nullptr ||
      utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8))
    return std::nullopt;
  std::string out(utf8.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) {
    std::optional<std::string> opaque = parse_opaque_host(input);
    if (!opaque) return std::nullopt;
    const HostKind kind = opaque->empty() ? HostKind::Empty : HostKind::Opaque;
    return Host{kind, std::move(*opaque)};
  }
  std::optional<std::string> domain = domain_to_ascii(percent_decode(input));
  if (!domain) return std::nullopt;
  if (ends_in_a_number(*domain)) {
    const std::optional<std::uint32_t> ipv4 = parse_ipv4(*domain);
    if (!ipv4) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(*domain)};
}

}  // namespace detail

namespace {

// Whether a label of the domain starts with the ACE prefix "xn--" (letter case ignored).
bool has_ace_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
        (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
      return true;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;

  std::string result;
  if (ascii && !has_ace_label(domain)) {
    // All-ASCII domains without an "xn--" label are only lower-cased: UTS #46 would change
    // nothing else in them. A label with that prefix is Punycode and must decode to a valid
    // label, so such domains take the full path below.
    result.reserve(domain.size());
    for (char ch : domain) result += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
  } else {
    // Re-encoding makes the text valid UTF-8 for ICU; stray bytes turn into U+FFFD, which
    // UTS #46 disallows, so such a domain fails.
    std::string utf8;
    for (char32_t c : detail::decode_utf8_lossy(domain)) core::append_utf8(utf8, c);
    std::optional<std::string> converted = detail::uts46_to_ascii(utf8);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  if (result.empty()) return std::nullopt;
  for (char ch : result) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || detail::is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

}  // namespace lumeroa::links
