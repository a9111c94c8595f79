// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <string>

#include "links/link_check.h"
#include "manager_fixture.h"

namespace lumeroa::downloads {
namespace {

using lumeroa::testing::wait_for;
using storage::TaskState;

// A manager whose queue is not worked on by itself: added tasks stay queued unless started.
class ManagerAddTest : public ManagerTest {
 protected:
  // The base set-up comes first, then the manager is started with an engine body that returns only
  // when asked to stop, so a started task stays running for as long as a test needs it. The limit
  // of 0 downloads is set last, on the running manager, and leaves no slot for the queue to fill.
  void SetUp() override {
    ManagerTest::SetUp();
    start(1, [](const DownloadJob&, ProgressSink&, std::stop_token stop) {
      return wait_for_stop(stop);
    });
    manager_->set_limits(policy::ResourceLimits{.max_downloads = 0});
  }

  // The values are untidy on purpose: spaces around the link, capitals in scheme, host and
  // extension, and a title with characters that are replaced in file names. Tests change single
  // fields of this request.
  NewDownload request(const std::string& engine = "http") {
    return {.link = *links::validate_link(" HTTPS://Example.com/v/Clip.MP4 "),
            .title = "My: clip?",
            .kind = storage::MediaKind::Audio,
            .engine = engine,
            .format_id = std::nullopt,
            .format_label = "MP4 · 720p",
            .extension = "MP4",
            .dest_dir = (temp_ / "dl").string()};
  }

  std::size_t open_count() {
    // The lock gives access to the connection and must be held until the query has run, because
    // the manager uses the same storage.
    auto lock = storage_->lock();
    return storage::list_open_tasks(lock.connection())->size();
  }
};

TEST_F(ManagerAddTest, PlansTheTaskStoresItLastAndAnnouncesIt) {
  const auto first = manager_->add(request());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Scheme and host become lowercase and the spaces go, but the path keeps its capitals, since it
  // may be case-sensitive on the server.
  EXPECT_EQ(first->url, "https://example.com/v/Clip.MP4");
  EXPECT_EQ(first->source_host, "example.com");
  EXPECT_EQ(first->title, "My: clip?");
  EXPECT_EQ(first->kind, storage::MediaKind::Audio);
  EXPECT_EQ(first->engine, "http");
  EXPECT_EQ(first->format_id, std::nullopt);
  EXPECT_EQ(first->format_label, "MP4 · 720p");
  // The file name is made from title and extension: "My: clip?" and "MP4" become "My_ clip_.mp4".
  // The title itself is stored unchanged.
  EXPECT_EQ(first->file_name, "My_ clip_.mp4");
  EXPECT_EQ(first->dest_dir, (temp_ / "dl").string());
  EXPECT_EQ(first->state, TaskState::Queued);
  EXPECT_EQ(first->position, 1);
  // The returned task must equal the stored row in every field, so callers need not read it again.
  EXPECT_EQ(*first, task(first->id));

  // The same request again is a new task with its own id, placed behind the first.
  const auto second = manager_->add(request());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(second->position, 2);
  // Events reach the log on their own time, so the test waits for both before it looks at one.
  EXPECT_TRUE(wait_for([&] { return log_.all<TaskEvent>().size() == 2; }, 2s));
  EXPECT_EQ(log_.all<TaskEvent>(first->id).at(0).task, *first);
}

TEST_F(ManagerAddTest, RefusesWhatItCannotPlanAndStoresNothing) {
  // Engine names are matched exactly, so "HTTP" is unknown. A bad engine and a format that the
  // engine does not take share one message; a bad extension has its own.
  const struct {
    std::string engine;
    std::optional<std::string> format_id;
    std::string extension;
    std::string message;
  } cases[] = {
      {"torrent", std::nullopt, "mp4", "unknown engine or format"},
      {"ytdlp", R"({"s":"137+140","m":"mp4"})", "mp4", "unknown engine or format"},  // not here
      {"HTTP", std::nullopt, "mp4", "unknown engine or format"},
      {"http", "137", "mp4", "unknown engine or format"},  // a direct link has no formats
      {"http", std::nullopt, "", "invalid file extension"},
      {"http", std::nullopt, "m4a!", "invalid file extension"},
  };
  for (const auto& c : cases) {
    // Starts from the valid request, so only the three fields of the row can cause the refusal.
    NewDownload download = request(c.engine);
    download.format_id = c.format_id;
    download.extension = c.extension;
    const auto refused = manager_->add(download);
    ASSERT_FALSE(refused.has_value()) << c.engine << " " << c.extension;
    EXPECT_TRUE(std::holds_alternative<ManagerError::InvalidRequest>(refused.error().kind()))
        << c.engine << " " << c.extension;
    EXPECT_EQ(refused.error().message(), c.message) << c.engine << " " << c.extension;
  }
  // Checked after all rows: a refusal must come before anything is written.
  EXPECT_EQ(open_count(), 0u);
  EXPECT_TRUE(log_.all<TaskEvent>().empty());
}

// start_now goes past the limit of 0 for this one task and leaves the limit in force for the next.
TEST_F(ManagerAddTest, StartNowRunsTheNewTaskPastTheLimit) {
  NewDownload download = request("scripted");
  download.format_id = "any";
  download.start_now = true;
  const auto added = manager_->add(download);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  // The task counts as running as soon as add returns, while its stored state may change a little
  // later, hence the wait below.
  EXPECT_TRUE(manager_->is_running(added->id));
  EXPECT_TRUE(wait_for([&] { return task(added->id).state == TaskState::Downloading; }, 5s));
  // The engine body ends only on a stop, so the task is canceled before the second part.
  ASSERT_TRUE(manager_->cancel(added->id));

  // Without the wish the task waits for a free slot, and there is none here.
  const auto queued = manager_->add(request("scripted"));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->state, TaskState::Queued);
  EXPECT_FALSE(manager_->is_running(queued->id));
}

TEST(EngineFormats, TheDirectEngineTakesNoFormatChoice) {
  // Created before the engine and kept alive longer, because the engine is built on a reference to
  // it.
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.has_value());
  const HttpEngine engine(**client);
  EXPECT_TRUE(engine.check_format(std::nullopt).has_value());
  // A format that is present is refused, whichever of these texts it holds. Only nullopt, no
  // choice at all, passes.
  for (const char* format : {"", "137", R"({"s":"best"})"}) {
    const auto refused = engine.check_format(std::string(format));
    ASSERT_FALSE(refused.has_value()) << format;
    EXPECT_EQ(refused.error(), kUnknownEngineOrFormat) << format;
  }
}

}  // namespace
}  // namespace lumeroa::downloads
