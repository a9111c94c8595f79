// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disk.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "platform/system.h"

namespace lumeroa::platform {
namespace {

using lumeroa::testing::TempDir;

TEST(FreeSpace, AsksTheNearestExistingFolder) {
  TempDir temp;
  const auto direct = free_space(temp.path());
  ASSERT_TRUE(direct.has_value());
  EXPECT_GT(direct->total, 0u);
  EXPECT_LE(direct->available, direct->total);

  // A folder that does not exist yet is measured on the volume that will hold it.
  const auto below = free_space(temp / "not" / "yet" / "there");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->total, direct->total);

  // A file is not a folder: its folder is asked.
  lumeroa::testing::write_file(temp / "file", "x");
  EXPECT_TRUE(free_space(temp / "file").has_value());

  EXPECT_FALSE(free_space("").has_value());
}

TEST(CpuCount, IsNeverZero) {
  EXPECT_GE(cpu_count(), 1u);
}

}  // namespace
}  // namespace lumeroa::platform
