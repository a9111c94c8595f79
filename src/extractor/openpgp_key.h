// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumeroa::extractor {

// An OpenPGP public key as the signature checker needs it: the binary packets (what `gpgv`
// reads as a keyring) and the fingerprint of the primary key (what a good signature must name).
struct PublicKey {
  std::string packets;
  std::string fingerprint;  // 40 upper-case hexadecimal characters (a version 4 key)
};

// Reads an ASCII-armored public key block ("-----BEGIN PGP PUBLIC KEY BLOCK-----"): its Base64
// body, checked against the armor's CRC-24 when the block carries one, and the fingerprint of
// the first packet, which must be a version 4 public key. The error says what is wrong.
std::expected<PublicKey, std::string> read_armored_public_key(std::string_view armored);

// "AC0C BBE6 …" or "ac0cbbe6…" as 40 upper-case hexadecimal characters; nothing else is changed,
// so a text that is not a fingerprint stays one that matches none.
std::string normalize_fingerprint(std::string_view text);

}  // namespace lumeroa::extractor
