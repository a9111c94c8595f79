// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/json.h"

#include <cmath>

namespace lumeroa::core {

// Wraps the JSON library so that parse errors come back as values and unusual numbers or bytes can
// still be written.
JsonParseResult parse_json(std::string_view text) {
  try {
    return {Json::parse(text.begin(), text.end()), {}};
  } catch (const Json::exception& e) {
    return {std::nullopt, e.what()};
  }
}

Json finite_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

std::string json_text(const Json& value) {
  // An indent of -1 keeps the output on one line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lumeroa::core
