// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the application in the crash test: opens the database, resumes the queue
// with the real HTTP engine and downloads until it is killed.

#include <chrono>
#include <cstdio>
#include <thread>

#include "downloads/http_engine.h"
#include "downloads/manager.h"

int main(int argc, char** argv) {
  using namespace lumeroa;
  if (argc != 2) {
    std::fprintf(stderr, "usage: download_child DATABASE\n");
    return 2;
  }
  auto storage = storage::open_database(argv[1]);
  auto client = downloads::HttpClient::create({});
  if (!storage || !client) return 1;
  downloads::EventChannel events;
  std::vector<std::unique_ptr<downloads::Engine>> engines;
  engines.push_back(std::make_unique<downloads::HttpEngine>(**client));
  downloads::DownloadManager manager(*storage, std::move(engines),
                                     policy::derive_limits(policy::ResourceMode::Balanced, 3, 2),
                                     {}, events);
  if (!manager.recover()) return 1;
  // Drain the events nobody listens to, until the test kills us (or gives up on us).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    (void)events.receive_for(std::chrono::milliseconds(50));
  }
  return 1;
}
