// SPDX-License-Identifier: GPL-3.0-or-later
// Pause, cancel, resume, start-now and retry from several threads while the queue starts and
// ends downloads against a slow server: whatever the interleaving, the answers, the rows, the
// history and the files on disk must tell the same story at the end.
#include <array>
#include <atomic>
#include <map>
#include <random>
#include <set>

#include "fixtures/test_http_server.h"
#include "manager_fixture.h"

namespace lumeroa::downloads {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::serve_file;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::wait_for;
using storage::HistoryStatus;
using storage::TaskState;

enum class Op { None, Pause, Cancel, Resume, StartNow, Retry };

class ManagerStress : public ManagerTest {};

TEST_F(ManagerStress, StopRequestsRacingTheQueueAgreeWithRowsHistoryAndFiles) {
  constexpr std::size_t kTasks = 240;
  constexpr std::size_t kThreads = 4;
  constexpr int kOpsPerThread = 400;
  std::string content(48 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);

  // About a quarter of a second per download, in small paced writes, so that stops land in
  // every phase: before the request, mid-body, and right at the end.
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.chunk = 4096;
    response.pace = std::chrono::milliseconds(20);
    return response;
  });
  start(8);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kTasks; ++i) {
    ids.push_back(
        add(server.url("/f" + std::to_string(i)), "http", "f" + std::to_string(i) + ".bin"));
  }
  manager_->schedule();

  // Each task belongs to one thread, so the order of its answers is known; the threads still
  // race each other and the workers on every shared structure.
  std::array<std::map<std::string, Op>, kThreads> last_ok;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
      std::vector<std::string> mine;
      for (std::size_t i = t; i < kTasks; i += kThreads) mine.push_back(ids[i]);
      for (int n = 0; n < kOpsPerThread; ++n) {
        const std::string& id = mine[random() % mine.size()];
        const unsigned pick = random() % 100;
        const Op op = pick < 35   ? Op::Pause
                      : pick < 41 ? Op::Cancel
                      : pick < 71 ? Op::Resume
                      : pick < 95 ? Op::StartNow
                                  : Op::Retry;
        ManagerResult<> answer;
        switch (op) {
          case Op::Pause:
            answer = manager_->pause(id);
            break;
          case Op::Cancel:
            answer = manager_->cancel(id);
            break;
          case Op::Resume:
            answer = manager_->resume(id);
            break;
          case Op::StartNow:
            answer = manager_->start_now(id);
            break;
          default:
            answer = manager_->retry(id);
            break;
        }
        if (answer) last_ok[t][id] = op;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    });
  }
  threads.clear();

  const auto settled = [&] {
    if (manager_->running_count() != 0) return false;
    auto lock = storage_->lock();
    auto open = storage::list_open_tasks(lock.connection());
    if (!open) return false;
    for (const auto& task : *open) {
      if (task.state != TaskState::Paused && task.state != TaskState::Failed) return false;
    }
    return true;
  };
  EXPECT_TRUE(wait_for(settled, std::chrono::seconds(240)));

  std::map<std::string, std::map<HistoryStatus, int>> rows;
  {
    auto lock = storage_->lock();
    const auto entries = storage::list_history(lock.connection(), 100000);
    ASSERT_TRUE(entries.has_value());
    for (const auto& entry : *entries) {
      ++rows[entry.task_id][entry.status];
    }
  }
  std::set<fs::path> expected_files;
  for (std::size_t i = 0; i < kTasks; ++i) {
    const std::string& id = ids[i];
    const auto it = last_ok[i % kThreads].find(id);
    const Op last = it == last_ok[i % kThreads].end() ? Op::None : it->second;
    const auto row = task(id);
    SCOPED_TRACE("task " + std::to_string(i) + " state " +
                 std::string(storage::wire_name(row.state)));
    auto& counts = rows[id];
    switch (last) {
      case Op::Cancel:
        EXPECT_EQ(row.state, TaskState::Canceled);
        break;
      case Op::Pause:
        EXPECT_EQ(row.state, TaskState::Paused);
        break;
      default:
        // Not stopped, or started again since: it ran to its end.
        EXPECT_EQ(row.state, TaskState::Completed);
        break;
    }
    EXPECT_EQ(counts[HistoryStatus::Failed], 0);
    EXPECT_EQ(counts[HistoryStatus::Completed], row.state == TaskState::Completed ? 1 : 0);
    EXPECT_EQ(counts[HistoryStatus::Canceled], row.state == TaskState::Canceled ? 1 : 0);
    if (row.state == TaskState::Completed) {
      ASSERT_TRUE(row.final_path.has_value());
      EXPECT_EQ(lumeroa::testing::read_file(*row.final_path), content);
      expected_files.insert(*row.final_path);
    }
    if (row.state == TaskState::Paused && fs::exists(part_path_for(row))) {
      // A paused task keeps its partial data, and its row says how much there is.
      EXPECT_EQ(fs::file_size(part_path_for(row)), row.downloaded_bytes);
      expected_files.insert(part_path_for(row));
    }
  }
  // Nothing else: no file of a canceled task, no orphan part data.
  std::set<fs::path> on_disk;
  for (const auto& entry : fs::directory_iterator(temp_ / "out")) on_disk.insert(entry.path());
  EXPECT_EQ(on_disk, expected_files);
  EXPECT_EQ(manager_->running_count(), 0u);
}

}  // namespace
}  // namespace lumeroa::downloads
