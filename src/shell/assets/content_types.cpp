// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/assets/content_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace lumeroa::shell {

namespace {

// Finds the Content-Type for a file name by looking up its last extension in a table. Keys must be
// lower case and without the dot, as only the file's extension is lowered before the comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view asset_content_type(std::string_view file_name) {
  // Only the last path component counts, so a dot in a folder's name is not taken for an
  // extension.
  const auto slash = file_name.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  // A leading dot alone, as in ".css", marks a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(base.substr(dot + 1));
  // tolower is undefined for negative values, hence the unsigned char.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace lumeroa::shell
