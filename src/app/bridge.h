// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/capability.h"
#include "app/command_error.h"
#include "core/json.h"

namespace lumeroa::app {

// Reads a command's parameters from its JSON argument object, member by member. A missing
// member or one of the wrong JSON type ends the call before its handler runs, with the
// bridge's "invalid args" refusal naming the member, the command and the reason. Members a
// command does not read are ignored.
class Args {
 public:
  Args(const core::Json& object, std::string_view command, std::string_view view = {})
      : object_(object), command_(command), view_(view) {}

  // The label of the view that called, empty for a call from outside the windows (the serve
  // shell's pages, `lumeroa invoke`, tests).
  std::string_view view() const { return view_; }

  // The members of an object-valued parameter; refusals name that parameter and the field.
  Args nested(std::string_view name) const;

  std::string string(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::uint32_t u32(std::string_view name) const;
  std::uint64_t u64(std::string_view name) const;
  double number(std::string_view name) const;
  bool boolean(std::string_view name) const;
  const core::Json& object(std::string_view name) const;
  // The member exactly as given, of any type; null when absent. For commands that decide
  // themselves what to do with a value they cannot use.
  const core::Json& any(std::string_view name) const;
  // Absent or null → nothing; any other wrong type is refused like a required member.
  std::optional<std::uint32_t> optional_u32(std::string_view name) const;
  std::optional<std::uint64_t> optional_u64(std::string_view name) const;
  std::optional<std::string> optional_string(std::string_view name) const;
  // Refuses a member whose value has the right type but is not one the command accepts.
  [[noreturn]] void refuse_value(std::string_view name, const std::string& reason) const {
    refuse(name, reason);
  }

 private:
  const core::Json& member(std::string_view name) const;
  [[noreturn]] void refuse(std::string_view name, const std::string& reason) const;
  template <typename T>
  T unsigned_member(std::string_view name, const char* expected) const;

  const core::Json& object_;
  std::string_view command_;
  std::string_view view_;
  std::string parent_;  // the parameter this object is, for nested readers
};

// A handler's answer: its value, or its error as JSON (a CommandError object; the link
// field's check answers a bare code string instead).
using Answer = std::expected<core::Json, core::Json>;
inline Answer fail(const CommandError& error) {
  return std::unexpected(error.to_json());
}

// What the bridge sends back for one call.
struct Reply {
  enum class Kind {
    Ok,           // `body` is the answer
    Error,        // `body` is the command's error JSON
    UnknownName,  // `text` is the plain-text refusal
    InvalidArgs,  // `text` is the plain-text refusal
    NotAllowed,   // `text` is the plain-text refusal: the calling view has no bridge
    Failed,       // `text` says what went wrong: the handler broke down instead of answering
  };
  Kind kind = Kind::Ok;
  core::Json body;
  std::string text;
};

// The HTTP status a reply travels with, over the loopback server and in a view's refusals
// alike: 200 for an answer, 400 for the command's error, 404 for an unknown name, 422 for
// undecodable arguments, 403 for a call that is not allowed and 500 for a handler that broke
// down.
int http_status(Reply::Kind kind);

// What a command declares about itself beside its handler, for those that run it.
struct CommandTraits {
  // Instant, and called as the user types: runs on the thread that asks, without the hop to a
  // command thread.
  bool on_calling_thread = false;
  // Answered only while the shell has the window the command acts on; without it the name is
  // not answered there at all.
  bool needs_window = false;
};

// The single table of command names: exact, case-sensitive names to handlers. Both shells
// and `lumeroa invoke` go through `dispatch`, so a command behaves the same everywhere.
// Registration happens at start-up; dispatch is thread-safe afterwards.
class CommandTable {
 public:
  using Handler = std::function<Answer(const Args& args)>;

  // A name registered twice is a programming error and aborts.
  void add(std::string name, Handler handler, CommandTraits traits = {});
  bool contains(std::string_view name) const { return commands_.contains(std::string(name)); }
  std::vector<std::string> names() const;
  // What the command declared; the defaults for a name that is not registered.
  CommandTraits traits(std::string_view name) const;

  // Runs the command on the calling thread. `arguments` must be a JSON object (null counts
  // as an empty one).
  Reply dispatch(std::string_view name, const core::Json& arguments) const;
  // The same for a call from a view, checked against the access control first: a view that no
  // capability names, or a command its capabilities do not allow, is refused before the
  // handler is looked at.
  Reply dispatch(std::string_view view, std::string_view name, const core::Json& arguments) const;

  // Set once after registration, before any view calls.
  void set_access(AccessControl access) { access_ = std::move(access); }
  const AccessControl& access() const { return access_; }

 private:
  Reply run(std::string_view name, const core::Json& arguments, std::string_view view) const;
  struct Command {
    Handler handler;
    CommandTraits traits;
  };
  std::unordered_map<std::string, Command> commands_;
  AccessControl access_;
};

}  // namespace lumeroa::app
