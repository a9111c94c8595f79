// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the application in the segmented crash test: downloads one file with the real
// HTTP engine over four connections until it is done or killed.

#include <cstdio>

#include "downloads/http_engine.h"

namespace {

class Silent final : public lumeroa::downloads::ProgressSink {
 public:
  void report(const lumeroa::downloads::ProgressReport&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace lumeroa::downloads;
  if (argc != 5) {
    std::fprintf(stderr, "usage: segmented_child URL PART FOLDER NAME\n");
    return 2;
  }
  auto client = HttpClient::create({});
  if (!client) return 1;
  HttpEngine engine(**client);
  Silent sink;
  const auto done = engine.download({.url = argv[1],
                                     .part_path = argv[2],
                                     .dest_dir = argv[3],
                                     .file_name = argv[4],
                                     .connections = 4},
                                    sink, {});
  if (!done) std::fprintf(stderr, "%s\n", done.error().message().c_str());
  return done ? 0 : 3;
}
