// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace lumeroa::shell {

// The Content-Type under which a file of the front-end build is served, by its extension
// (compared without regard to case); "application/octet-stream" for anything else. Text types
// name their charset: the build writes UTF-8 and a web view must not guess.
std::string_view asset_content_type(std::string_view file_name);

}  // namespace lumeroa::shell
