// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/assets/embedded_assets.h"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

#include "shell/assets/asset_table.h"

namespace lumeroa::shell {

std::optional<AssetFile> load_embedded_asset(std::string_view path) {
  const auto table = detail::embedded_asset_table();
  const auto found = std::ranges::lower_bound(table, path, {}, &detail::EmbeddedAsset::path);
  if (found == table.end() || found->path != path) return std::nullopt;

  AssetFile file{found->content_type, std::string(found->size, '\0')};
  if (found->size == 0) return file;
  const auto stream = detail::embedded_asset_blob().subspan(found->offset, found->compressed_size);
  std::size_t decoded = file.body.size();
  // The buffer has exactly the original size: a stream that decodes to anything else is not
  // the file that was embedded.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      stream.size(), stream.data(), &decoded, reinterpret_cast<std::uint8_t*>(file.body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.body.size()) return std::nullopt;
  return file;
}

std::vector<std::string_view> embedded_asset_paths() {
  std::vector<std::string_view> paths;
  for (const auto& asset : detail::embedded_asset_table()) paths.push_back(asset.path);
  return paths;
}

}  // namespace lumeroa::shell
