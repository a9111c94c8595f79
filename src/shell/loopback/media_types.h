// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>

namespace lumeroa::shell {

// The content type a browser needs to show or play a local file, by its extension;
// "application/octet-stream" for anything else.
std::string_view media_type_for(const std::filesystem::path& file);

}  // namespace lumeroa::shell
