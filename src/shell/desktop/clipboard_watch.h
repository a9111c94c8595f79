// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumeroa::shell {

// Offers links the user copies in other programs. On every change of the desktop clipboard's
// owner it asks `enabled` first, and only then reads the clipboard: with the setting off the
// clipboard is never read. Text that is one http(s) link, copied by another program (copies
// made in our own windows are the user working in the application), is handed to `offer`
// once: copying the same link again offers nothing. Main thread only.
class ClipboardWatch {
 public:
  ClipboardWatch(std::function<bool()> enabled, std::function<void(const std::string&)> offer);
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
  unsigned long handler_ = 0;
};

// The link that copied text offers: the text without surrounding white space when it is one
// valid http(s) link, else nothing.
std::string copied_link(const std::string& text);

}  // namespace lumeroa::shell
