#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace lumeroa::links {

enum class NameError { InvalidExtension, TooManyDuplicates };
std::string_view message(NameError error);

inline constexpr std::size_t kMaxFileNameBytes = 180;
inline constexpr std::string_view kFallbackStem = "download";

// Turns a title from a web page, an extractor or the user into one file name that is safe on
// any file system the folder may live on (also one that Windows reads): reserved characters
// replaced, white space collapsed, at most 180 bytes, never a device name, never empty. Only
// the extension can be refused: 1 to 8 ASCII letters or digits after any leading dots.
std::expected<std::string, NameError> safe_file_name(std::string_view title,
                                                     std::string_view extension);

// Why `place_unique` could not move a file: all numbered names are taken, or the system
// refused the move.
struct PlaceError {
  std::variant<NameError, std::error_code> cause;
  std::string message() const;
};

// Moves `source` into `folder` under `name`, or under "stem (N).ext" for the first N from 1
// to 9999 that is free. Never replaces an existing entry: when another writer takes the
// chosen name first, the search starts over. Returns the final path. On failure the source
// stays where it is.
std::expected<std::filesystem::path, PlaceError> place_unique(const std::filesystem::path& source,
                                                              const std::filesystem::path& folder,
                                                              std::string_view name);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace lumeroa::links
