// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "extractor/openpgp_key.h"

namespace lumeroa::extractor {

// Why a detached signature was not accepted.
struct SignatureFailure {
  // True when the signature was checked and is not a good signature by the key (damaged data,
  // another key, no signature at all); false when the checker itself could not run.
  bool invalid = true;
  std::string detail;  // for the log
};

// Checks that `signature` (a detached OpenPGP signature, binary or armored) is one good
// signature over exactly `data`, made by `key` (its primary key or a subkey of it). GnuPG's
// `gpgv` checks it against a keyring holding only `key`, written with the data into a private
// temporary folder (0700) that is removed afterwards; nothing of the user's own GnuPG setup is
// read. `gpgv` is found on `path_value` (a PATH value). Nothing is trusted unless gpgv exits
// with 0 and reports exactly one valid signature whose primary key fingerprint is the key's.
std::expected<void, SignatureFailure> check_detached_signature(const PublicKey& key,
                                                               std::string_view data,
                                                               std::string_view signature,
                                                               std::string_view path_value,
                                                               std::stop_token stop = {});

}  // namespace lumeroa::extractor
