// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lumeroa::core {

// The name an enum value has in JSON and in the database, declared once per enum as a table
// that both directions read, so a new value cannot get a name one way and not the other.
template <typename Enum>
struct WireName {
  Enum value;
  std::string_view wire;
};

// The wire name of `value`; the table's first name for a value not in it (which no caller
// produces: every value is listed).
template <typename Enum, std::size_t N>
constexpr std::string_view wire_of(const std::array<WireName<Enum>, N>& table, Enum value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.wire;
  }
  return table.front().wire;
}

// The value named `wire`, exactly as written; nothing for any other text.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> parse_wire(const std::array<WireName<Enum>, N>& table,
                                         std::string_view wire) {
  for (const auto& entry : table) {
    if (entry.wire == wire) return entry.value;
  }
  return std::nullopt;
}

}  // namespace lumeroa::core
