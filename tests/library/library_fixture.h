// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "library/media_files.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace lumeroa::library {

// A fresh database in a temporary folder, with a download folder inside it, and lookups of
// the stored media by path.
class LibraryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_database(temp_ / "lumeroa.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage_ = std::move(*opened);
  }

  std::optional<storage::Media> row(const std::filesystem::path& path) {
    auto lock = storage_->lock();
    const auto rows = storage::list_media_presence(lock.connection());
    for (const auto& presence : *rows) {
      if (presence.path != path_text(path)) continue;
      return *storage::get_media(lock.connection(), presence.id);
    }
    return std::nullopt;
  }

  std::size_t row_count() {
    auto lock = storage_->lock();
    return storage::list_media_presence(lock.connection())->size();
  }

  lumeroa::testing::TempDir temp_;
  const std::filesystem::path dl_ = temp_ / "downloads";
  std::shared_ptr<storage::Storage> storage_;
};

}  // namespace lumeroa::library
