// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "storage/error.h"
#include "storage/storage.h"

// A library as a heavy user has it, for the benchmarks: 100,000 media rows with realistic,
// partly non-Latin titles, most of them probed, some missing, added over two years.
namespace lumeroa::bench {

constexpr int kMediaRows = 100'000;

template <typename T>
T must(storage::Result<T> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::exit(1);
  }
  return std::move(*result);
}

inline void must(storage::Result<void> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().message());
    std::exit(1);
  }
}

void fill_library(storage::Storage& storage);

}  // namespace lumeroa::bench
