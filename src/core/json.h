// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumeroa::core {

// Records go to the front-end with their members in a fixed order, so every JSON value we
// build keeps insertion order.
using Json = nlohmann::ordered_json;

// Parses one JSON value; white space may surround it, nothing else may follow it.
// Returns the parser's description on failure.
struct JsonParseResult {
  std::optional<Json> value;
  std::string error;
};
JsonParseResult parse_json(std::string_view text);

template <typename T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The JSON text of `value` on one line. Never fails: bytes that are not UTF-8 (a file name
// from an odd disk) become U+FFFD instead of aborting the caller.
std::string json_text(const Json& value);

// JSON has no NaN or infinity: such numbers are written as null.
Json finite_or_null(const std::optional<double>& value);

}  // namespace lumeroa::core
