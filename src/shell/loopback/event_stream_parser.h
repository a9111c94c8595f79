// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace lumeroa::shell {

// Reads server-sent events as they arrive in pieces: "field: value" lines (LF or CRLF), an
// empty line ends one event. Only the fields the loopback server sends are kept: `event` and
// `data` (several `data` lines join with a line feed); comments and other fields are passed
// over.
class EventStreamParser {
 public:
  // Calls `on_event(name, data)` for every event that `bytes` completes.
  template <typename OnEvent>
  void feed(std::string_view bytes, OnEvent&& on_event) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string_view line(pending_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) {
        if (!name_.empty()) on_event(std::string_view(name_), std::string_view(data_));
        name_.clear();
        data_.clear();
      } else if (line.starts_with("event:")) {
        name_ = line.substr(line.starts_with("event: ") ? 7 : 6);
      } else if (line.starts_with("data:")) {
        if (!data_.empty()) data_ += '\n';
        data_ += line.substr(line.starts_with("data: ") ? 6 : 5);
      }
    }
    pending_.erase(0, start);
  }

 private:
  std::string pending_;
  std::string name_;
  std::string data_;
};

}  // namespace lumeroa::shell
