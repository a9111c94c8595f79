// SPDX-License-Identifier: GPL-3.0-or-later
// A download that breaks off is retried and finishes byte for byte, never finished early.

#include <atomic>

#include <gmock/gmock.h>

#include "fixtures/digest.h"
#include "fixtures/test_http_server.h"
#include "manager_fixture.h"

namespace lumeroa::downloads {
namespace {

using lumeroa::testing::FileOptions;
using lumeroa::testing::patterned_bytes;
using lumeroa::testing::read_file;
using lumeroa::testing::serve_file;
using lumeroa::testing::sha256_hex;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using storage::TaskState;

constexpr std::size_t kSource = 3000000;
constexpr std::size_t kCut = 1000000;  // body bytes each broken answer sends

struct Server {
  const char* name;
  bool ranges;
  friend void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }
};

class TransferIntegrityTest : public ManagerTest, public ::testing::WithParamInterface<Server> {};

// The first two answers are chunked bodies cut before their last chunk; the third is whole.
TEST_P(TransferIntegrityTest, ACutChunkedBodyIsRetriedUntilTheFileIsWhole) {
  const bool ranges = GetParam().ranges;
  const std::string content = patterned_bytes(kSource);
  std::atomic<int> answers{0};
  TestHttpServer server([&](const TestRequest& r) {
    const FileOptions options{
        .honour_ranges = ranges,
        .accept_ranges = ranges ? std::optional<std::string>("bytes") : std::nullopt,
        .chunked = true};
    auto response = serve_file(content, r, options);
    if (answers++ < 2) response.close_after = kCut;
    return response;
  });
  start();
  const auto id = add(server.url("/clip.mp4"));
  manager_->schedule();
  ASSERT_TRUE(reaches(id, TaskState::Completed));

  const auto done = task(id);
  ASSERT_TRUE(done.final_path.has_value());
  // Compared by digest: a mismatch of megabytes says nothing more when printed.
  EXPECT_EQ(sha256_hex(read_file(*done.final_path)), sha256_hex(content));
  EXPECT_EQ(done.downloaded_bytes, kSource);
  EXPECT_EQ(done.attempts, 2u);
  const auto retries = log_.all<RetryingEvent>(id);
  ASSERT_EQ(retries.size(), 2u);
  // The first cut has no total to measure against; a resumed answer carries one in its
  // Content-Range.
  EXPECT_THAT(retries[0].reason, ::testing::StartsWith("network error: "));
  EXPECT_THAT(retries[0].reason, ::testing::Not(::testing::HasSubstr("connection closed after")));
  if (ranges) {
    EXPECT_EQ(retries[1].reason, "network error: connection closed after 2000000 of 3000000 bytes");
  } else {
    EXPECT_EQ(retries[1].reason, retries[0].reason);
  }

  // With ranges every retry continues where the part file ends; without them it starts over.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  if (ranges) {
    EXPECT_EQ(requests[1].header("Range"), "bytes=1000000-");
    EXPECT_EQ(requests[2].header("Range"), "bytes=2000000-");
  }

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, storage::HistoryStatus::Completed);
  EXPECT_EQ(rows[0].final_path, done.final_path);
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferIntegrityTest,
                         ::testing::Values(Server{"WithRanges", true},
                                           Server{"WithoutRanges", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumeroa::downloads
