// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

namespace lumeroa::shell {

// What to send for a `Range` request header on a file of `size` bytes.
struct RangeAnswer {
  enum class Kind {
    Whole,          // 200 with the whole file: no header, one we ignore, or several ranges
    Partial,        // 206 with bytes [first, first + length)
    Unsatisfiable,  // 416 with "Content-Range: bytes */size"
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Byte ranges as HTTP defines them: "first-last" (the end clamped to the file), "first-" and
// the suffix "-count" (the last `count` bytes). A header in another unit or with a malformed
// range is ignored (the whole file); when no range falls inside the file the answer is 416.
// Several ranges are answered with the whole file rather than a multipart body: a media
// player never asks for them, and serving each as asked lets a small request expand into a
// huge answer.
RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace lumeroa::shell
