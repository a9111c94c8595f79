// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

namespace lumeroa::bench {

// The times of one step run several times, in milliseconds.
struct Summary {
  double first;
  double median;
  double p99;
};

// The first run is reported alone: it also pays for the memory the process touches for the
// first time. Median and 99th percentile are taken over the `runs` that follow it.
inline Summary time_runs(int runs, const std::function<void()>& body) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> samples;
  double first = 0;
  for (int i = 0; i <= runs; ++i) {
    const auto start = Clock::now();
    body();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i == 0) {
      first = ms;
    } else {
      samples.push_back(ms);
    }
  }
  std::sort(samples.begin(), samples.end());
  const auto p99 = static_cast<std::size_t>(0.99 * static_cast<double>(samples.size() - 1) + 0.5);
  return {first, samples[samples.size() / 2], samples[p99]};
}

inline void print(const char* what, const Summary& s) {
  std::printf("%-52s first %7.2f ms   median %7.2f ms   p99 %7.2f ms\n", what, s.first, s.median,
              s.p99);
}

}  // namespace lumeroa::bench
