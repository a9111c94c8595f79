// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/media_types.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace lumeroa::shell {

// Looks up the lowercased extension in a fixed table and takes the first match. The file itself is
// not opened, so a wrong extension gives a wrong type. The returned view points into a string
// literal and stays valid after the call.
std::string_view media_type_for(const std::filesystem::path& file) {
  // The size must equal the number of rows: a spare slot would hold empty strings and match a file
  // without an extension.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".mp4", "video/mp4"},       {".m4v", "video/mp4"},
      {".webm", "video/webm"},     {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"}, {".avi", "video/x-msvideo"},
      {".ogv", "video/ogg"},       {".ts", "video/mp2t"},
      {".mp3", "audio/mpeg"},      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},       {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},       {".opus", "audio/ogg"},
      {".flac", "audio/flac"},     {".wav", "audio/wav"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".png", "image/png"},       {".webp", "image/webp"},
      {".gif", "image/gif"},       {".vtt", "text/vtt; charset=utf-8"},
  }};
  // Only the last suffix counts, dot included: "clip.en.VTT" gives ".VTT", then ".vtt".
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace lumeroa::shell
