// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json.h"

namespace lumeroa::app {

// The downloads summed up for a glance from outside the window (the tray icon's tooltip):
// how many are under way and how far they are together. Fed with the payloads of
// `downloads://event`; it knows only the tasks those have named since it was made, which is
// every task that runs, since a task announces itself when it starts. Not thread-safe.
class DownloadTally {
 public:
  // Takes in one event ({"type", "payload"}); true when the summary may have changed.
  bool take(const core::Json& event);

  // Tasks queued, waiting, downloading or being processed.
  std::size_t active() const;
  // How much of the active tasks whose size is known has arrived, from 0 to 100; nothing
  // while no active task knows its size.
  std::optional<int> percent() const;
  // "Lumeroa Media" while nothing is under way, else for example
  // "Lumeroa Media — 2 downloads · 45%".
  std::string title() const;

 private:
  struct Entry {
    bool active = false;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
  };
  std::map<std::string, Entry> tasks_;
};

}  // namespace lumeroa::app
