#include "links/naming.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::links {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;

TEST(SafeFileName, Extensions) {
  const struct {
    std::string_view extension;
    std::optional<std::string> name;
  } cases[] = {
      {".MP4", "clip.mp4"},   {"..webm", "clip.webm"},     {"abcdefgh", "clip.abcdefgh"},
      {"M4a", "clip.m4a"},    {"", std::nullopt},          {".", std::nullopt},
      {"m4a!", std::nullopt}, {"abcdefghi", std::nullopt}, {"mp 4", std::nullopt},
      {"mp.4", std::nullopt}, {"é", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = safe_file_name("clip", c.extension);
    if (c.name) {
      ASSERT_TRUE(result.has_value()) << c.extension;
      EXPECT_EQ(*result, *c.name);
    } else {
      ASSERT_FALSE(result.has_value()) << c.extension;
      EXPECT_EQ(result.error(), NameError::InvalidExtension);
      EXPECT_EQ(message(result.error()), "invalid file extension");
    }
  }
}

TEST(SafeFileName, Titles) {
  const struct {
    std::string title;
    std::string_view extension;
    std::string name;
  } cases[] = {
      {"a/b:c*d?", "mp4", "a_b_c_d_.mp4"},
      {"<x> \"y\" \\z|", "mp4", "_x_ _y_ _z_.mp4"},
      {"first\tsecond\n\nthird  fourth", "mp4", "first second third fourth.mp4"},
      {"tab\x01"
       "ctrl\x7f"
       "del\u0085nel",
       "mp4", "tab ctrl del nel.mp4"},
      {"\u3000 spaced \u00A0", "mp4", "spaced.mp4"},
      {". . ..", "mp4", "download.mp4"},
      {"???", "mp4", "download.mp4"},
      {"", "mp4", "download.mp4"},
      {"_ _", "mp4", "_ _.mp4"},
      {"..hidden title.", "mkv", "hidden title.mkv"},
      {"Café — 東京 🎵", "m4a", "Café — 東京 🎵.m4a"},
      {"CON", "mp4", "_CON.mp4"},
      {"lpt9.backup", "mkv", "_lpt9.backup.mkv"},
      {"nul ", "mp4", "_nul.mp4"},
      {"Com1 .part", "mp4", "_Com1 .part.mp4"},
      {"con.part2", "mp4", "_con.part2.mp4"},
      {"icon", "mp4", "icon.mp4"},
      {"con2", "mp4", "con2.mp4"},
      {"LPT10", "mp4", "LPT10.mp4"},
  };
  for (const auto& c : cases) {
    const auto result = safe_file_name(c.title, c.extension);
    ASSERT_TRUE(result.has_value()) << c.title;
    EXPECT_EQ(*result, c.name) << c.title;
  }
}

TEST(SafeFileName, LongTitlesAreCutOnCharacterBoundaries) {
  std::string two_byte;
  for (int i = 0; i < 300; ++i) two_byte += "\u00E9";
  const auto name = *safe_file_name(two_byte, "mp4");
  EXPECT_EQ(name.size(), 176u + 4u);
  EXPECT_EQ(name.substr(0, 176), two_byte.substr(0, 176));

  std::string three_byte;
  for (int i = 0; i < 100; ++i) three_byte += "\u6771";  // 3 bytes each
  const auto cut = *safe_file_name(three_byte, "webm");
  EXPECT_EQ(cut.size(), 174u + 5u);  // 175 allowed, 174 is the last boundary
  EXPECT_LE(cut.size(), kMaxFileNameBytes);

  // Trailing dots and spaces exposed by the cut are removed afterwards.
  const std::string padded = std::string(170, 'a') + "   ......" + std::string(20, 'b');
  EXPECT_EQ(*safe_file_name(padded, "mp4"), std::string(170, 'a') + ".mp4");
}

class PlaceUnique : public ::testing::Test {
 protected:
  fs::path make_source(const std::string& content = "new data") {
    const fs::path path = temp_ / ("source-" + std::to_string(counter_++));
    write_file(path, content);
    return path;
  }
  fs::path folder() {
    fs::create_directories(temp_ / "out");
    return temp_ / "out";
  }

  TempDir temp_;
  int counter_ = 0;
};

TEST_F(PlaceUnique, TakesTheNameOrTheFirstFreeCounter) {
  const fs::path dir = folder();
  auto first = place_unique(make_source("1"), dir, "clip.mp4");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, dir / "clip.mp4");
  EXPECT_EQ(*place_unique(make_source("2"), dir, "clip.mp4"), dir / "clip (1).mp4");
  EXPECT_EQ(*place_unique(make_source("3"), dir, "clip.mp4"), dir / "clip (2).mp4");
  fs::remove(dir / "clip (1).mp4");
  EXPECT_EQ(*place_unique(make_source("4"), dir, "clip.mp4"), dir / "clip (1).mp4");
  EXPECT_EQ(read_file(dir / "clip.mp4"), "1");
  EXPECT_EQ(read_file(dir / "clip (2).mp4"), "3");

  EXPECT_EQ(*place_unique(make_source(), dir, ".hidden"), dir / ".hidden");
  EXPECT_EQ(*place_unique(make_source(), dir, ".hidden"), dir / ".hidden (1)");
  EXPECT_EQ(*place_unique(make_source(), dir, "noext"), dir / "noext");
  EXPECT_EQ(*place_unique(make_source(), dir, "noext"), dir / "noext (1)");
}

TEST_F(PlaceUnique, EntriesOfAnyKindCountAsTaken) {
  const fs::path dir = folder();
  fs::create_directory(dir / "a.mp4");
  fs::create_symlink(dir / "nowhere", dir / "a (1).mp4");  // dangling link
  EXPECT_EQ(*place_unique(make_source(), dir, "a.mp4"), dir / "a (2).mp4");
  EXPECT_TRUE(fs::is_directory(dir / "a.mp4"));
  EXPECT_TRUE(fs::is_symlink(dir / "a (1).mp4"));
}

TEST_F(PlaceUnique, CounterNamesStayWithinTheLengthLimit) {
  const fs::path dir = folder();
  const std::string stem(175, 'x');  // stem + ".mp4" = 179 bytes
  ASSERT_TRUE(place_unique(make_source(), dir, stem + ".mp4"));
  auto second = place_unique(make_source(), dir, stem + ".mp4");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->filename().string(), std::string(172, 'x') + " (1).mp4");
  EXPECT_EQ(second->filename().string().size(), 180u);

  std::string wide;  // 2-byte characters: the cut never splits one
  for (int i = 0; i < 87; ++i) wide += "\u00E9";
  ASSERT_TRUE(place_unique(make_source(), dir, wide + ".webm"));
  auto cut = place_unique(make_source(), dir, wide + ".webm");
  ASSERT_TRUE(cut.has_value());
  // 175 bytes for stem and counter, 171 for the stem: the last whole character ends at 170.
  EXPECT_EQ(cut->filename().string(), wide.substr(0, 170) + " (1).webm");
}

TEST_F(PlaceUnique, GivesUpAfterNineThousandNineHundredNinetyNine) {
  const fs::path dir = folder();
  write_file(dir / "x.mp4", "");
  for (int n = 1; n <= 9999; ++n) write_file(dir / ("x (" + std::to_string(n) + ").mp4"), "");
  const fs::path source = make_source();
  auto result = place_unique(source, dir, "x.mp4");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "too many files with the same name");
  EXPECT_TRUE(fs::exists(source));  // left in place
}

TEST_F(PlaceUnique, MissingFolderIsTheSystemsErrorAndTheSourceStays) {
  const fs::path source = make_source();
  auto result = place_unique(source, temp_ / "no" / "such" / "folder", "a.mp4");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::get<std::error_code>(result.error().cause), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(PlaceUnique, ConcurrentPlacementsNeverOverwrite) {
  const fs::path dir = folder();
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<fs::path> sources;
  for (int i = 0; i < kThreads * kEach; ++i) sources.push_back(make_source(std::to_string(i)));
  std::atomic<bool> go{false};
  std::vector<std::vector<fs::path>> placed(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) {
          auto result = place_unique(sources[t * kEach + i], dir, "same.mp4");
          ASSERT_TRUE(result.has_value()) << result.error().message();
          placed[t].push_back(*result);
        }
      });
    }
    go = true;
  }
  std::set<std::string> contents;
  std::set<fs::path> paths;
  for (const auto& list : placed) {
    for (const auto& path : list) {
      paths.insert(path);
      contents.insert(read_file(path));
    }
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kEach));  // none overwritten
}

TEST(CutToBytes, EndsOnACharacterBoundary) {
  EXPECT_EQ(cut_to_bytes("abc", 5), "abc");
  EXPECT_EQ(cut_to_bytes("a\u00E9b", 2), "a");
  EXPECT_EQ(cut_to_bytes("a\u00E9b", 3), "a\u00E9");
  EXPECT_EQ(cut_to_bytes("\U0001F3B5x", 3), "");
  EXPECT_EQ(cut_to_bytes("abc", 0), "");
}

}  // namespace
}  // namespace lumeroa::links
