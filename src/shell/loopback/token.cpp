// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lumeroa::shell {

std::expected<std::string, std::string> make_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // The kernel may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from `filled` until all 32 bytes are there.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(fmt::format("no random numbers: {}", std::strerror(errno)));
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  token.reserve(bytes.size() * 2);
  // Padding to two digits keeps the length fixed: byte 10 becomes "0a", not "a".
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Any differing bit stays set to the end: 'a' ^ 'b' is 3, and later equal bytes cannot clear
    // it.
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace lumeroa::shell
