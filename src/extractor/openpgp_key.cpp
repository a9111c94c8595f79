// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/openpgp_key.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/unicode.h"

namespace lumeroa::extractor {

namespace {

// Turns an ASCII-armored public key block into its binary packets and a fingerprint in upper-case
// hex. The text is split into lines, the Base64 between the two markers is joined and decoded, and
// the bytes are checked against the armor's CRC-24 when one is given. The first packet must then
// be a version 4 public key, and its body is hashed. Each step hands its failure back as a
// message, so a result exists only when all of them passed.
constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";
constexpr unsigned kPublicKeyTag = 6;

// The 6-bit value of one Base64 character, 0 to 63. "=" has none, so the caller must stop at
// padding first.
std::optional<unsigned> base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  if (c == '+') return 62U;
  if (c == '/') return 63U;
  return std::nullopt;
}

// Standard Base64 with "=" padding; white space is not allowed inside (lines are joined first).
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const auto value = base64_value(text[i]);
    if (!value) return std::nullopt;
    // Old bits may fall off the top of the 32: at most 12 are pending here, and the mask below
    // picks out the eight that matter.
    bits = (bits << 6) | *value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // Only padding may follow, and only as much as the last group lacks.
  const std::size_t padding = text.size() - i;
  // "QUI=" has three data characters, 18 bits, which give the two bytes "AB" and leave two bits
  // unused; its padding is 1. A third "=" or any character after the first "=" is refused.
  if (padding > 2 || text.substr(i).find_first_not_of('=') != std::string_view::npos) {
    return std::nullopt;
  }
  // The length counts the padding, so "QQ==" passes and a bare "QQ" does not.
  if ((text.size() % 4) != 0) return std::nullopt;
  return out;
}

// The armor's checksum: CRC-24 with the generator 0x864CFB, initialised to 0xB704CE.
std::uint32_t crc24(std::string_view bytes) {
  std::uint32_t crc = 0xB704CE;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(byte)) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // The constant includes bit 24, so the XOR also clears the bit just shifted out and keeps
      // the value within 24 bits.
      if ((crc & 0x1000000) != 0) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// `body` is a view into the bytes given to `first_packet`, which must outlive it.
struct Packet {
  unsigned tag = 0;
  std::string_view body;
};

// The first packet of `bytes`, in either header format; partial lengths are refused (a key
// packet never uses them).
std::expected<Packet, std::string> first_packet(std::string_view bytes) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.empty() || (byte(0) & 0x80) == 0) return std::unexpected("not an OpenPGP packet");
  Packet packet;
  std::size_t header = 1;
  std::uint64_t length = 0;
  if ((byte(0) & 0x40) != 0) {  // new format
    packet.tag = byte(0) & 0x3f;
    if (bytes.size() < 2) return std::unexpected("truncated packet header");
    const unsigned first = byte(1);
    if (first < 192) {
      length = first;
      header = 2;
    } else if (first < 224) {
      if (bytes.size() < 3) return std::unexpected("truncated packet header");
      // The two-byte form continues where the one-byte form ends: 193 followed by 13 gives (1 <<
      // 8) + 13 + 192 = 461.
      length = ((first - 192) << 8) + byte(2) + 192;
      header = 3;
    } else if (first == 255) {
      if (bytes.size() < 6) return std::unexpected("truncated packet header");
      // The top byte is widened first because shifting it by 24 as an int could overflow.
      length = (std::uint64_t{byte(2)} << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5);
      header = 6;
    } else {
      return std::unexpected("a key packet with a partial length");
    }
  } else {  // old format
    // The old format keeps the tag in four bits above a two-bit length kind: 0x99 gives tag 6 and
    // kind 1, so two length bytes follow.
    packet.tag = (byte(0) >> 2) & 0x0f;
    const unsigned kind = byte(0) & 0x03;
    if (kind == 3) return std::unexpected("a key packet of indeterminate length");
    const std::size_t size = std::size_t{1} << kind;  // 1, 2 or 4 length bytes
    if (bytes.size() < 1 + size) return std::unexpected("truncated packet header");
    for (std::size_t i = 0; i < size; ++i) length = (length << 8) | byte(1 + i);
    header = 1 + size;
  }
  // The size checks above guarantee that `header` is at most `bytes.size()`, so the subtraction
  // cannot wrap.
  if (length > bytes.size() - header) return std::unexpected("truncated packet");
  packet.body = bytes.substr(header, static_cast<std::size_t>(length));
  return packet;
}

std::string upper_hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// A version 4 fingerprint: SHA-1 over 0x99, the body's length in two bytes, and the body.
std::expected<std::string, std::string> v4_fingerprint(std::string_view body) {
  if (body.empty() || body[0] != 4) {
    return std::unexpected("only version 4 keys are supported");
  }
  // The hashed prefix has just two bytes for the length.
  if (body.size() > 0xffff) return std::unexpected("key packet too large");
  std::string hashed;
  hashed.push_back(static_cast<char>(0x99));
  hashed.push_back(static_cast<char>((body.size() >> 8) & 0xff));
  hashed.push_back(static_cast<char>(body.size() & 0xff));
  hashed.append(body);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_Digest(hashed.data(), hashed.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    return std::unexpected("SHA-1 is not available");
  }
  return upper_hex(digest.data(), size);
}

}  // namespace

std::expected<PublicKey, std::string> read_armored_public_key(std::string_view armored) {
  std::vector<std::string_view> lines;
  // With `<=`, text after the last newline counts as a line even when empty; `start` then passes
  // the size and ends the loop.
  for (std::size_t start = 0; start <= armored.size();) {
    auto end = armored.find('\n', start);
    if (end == std::string_view::npos) end = armored.size();
    lines.push_back(core::trim_white_space(armored.substr(start, end - start)));
    start = end + 1;
  }
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != kBegin) ++at;
  if (at == lines.size()) return std::unexpected("no public key block");
  ++at;
  // Armor headers ("Comment: …") end at the first empty line.
  std::size_t body_start = at;
  // A line without ": " ends the headers too, so a block lacking the empty line still reads;
  // Base64 contains neither character.
  while (body_start < lines.size() && !lines[body_start].empty() &&
         lines[body_start].find(": ") != std::string_view::npos) {
    ++body_start;
  }
  if (body_start < lines.size() && lines[body_start].empty()) ++body_start;

  std::string base64;
  std::optional<std::string_view> checksum;
  std::size_t i = body_start;
  for (; i < lines.size() && lines[i] != kEnd; ++i) {
    if (lines[i].empty()) continue;
    // Four characters after "=" encode the three CRC bytes. A line holding just "=" or "==" is
    // shorter and stays with the data as padding.
    if (lines[i].front() == '=' && lines[i].size() == 5) {
      checksum = lines[i].substr(1);
      continue;
    }
    if (checksum) return std::unexpected("text after the armor checksum");
    base64.append(lines[i]);
  }
  if (i == lines.size()) return std::unexpected("the public key block has no end line");

  auto packets = decode_base64(base64);
  if (!packets || packets->empty()) return std::unexpected("the key block is not valid Base64");
  if (checksum) {
    const auto sum = decode_base64(*checksum);
    if (!sum || sum->size() != 3) return std::unexpected("the armor checksum is not valid Base64");
    const auto byte = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>((*sum)[k]));
    };
    // The checksum is stored with its high byte first.
    if (((byte(0) << 16) | (byte(1) << 8) | byte(2)) != crc24(*packets)) {
      return std::unexpected("the key block does not match its armor checksum");
    }
  }
  const auto packet = first_packet(*packets);
  if (!packet) return std::unexpected(packet.error());
  if (packet->tag != kPublicKeyTag)
    return std::unexpected("the block does not start with a public key");
  auto fingerprint = v4_fingerprint(packet->body);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  // The packets are moved last, since `packet->body` points into them. The whole decoded block is
  // returned, while the fingerprint covers its first packet alone.
  return PublicKey{std::move(*packets), std::move(*fingerprint)};
}

// Brings a fingerprint to the form `upper_hex` produces, so the two compare as plain strings: "ab
// cd 12" becomes "ABCD12". Other characters pass through unchanged, and nothing checks the length.
std::string normalize_fingerprint(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') continue;
    out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

}  // namespace lumeroa::extractor
