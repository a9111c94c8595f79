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
  Args(const core::Json& object, std::string_view command) : object_(object), command_(command) {}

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

// The single table of command names: exact, case-sensitive names to handlers. Both shells
// and `lumeroa invoke` go through `dispatch`, so a command behaves the same everywhere.
// Registration happens at start-up; dispatch is thread-safe afterwards.
class CommandTable {
 public:
  using Handler = std::function<Answer(const Args& args)>;

  // A name registered twice is a programming error and aborts.
  void add(std::string name, Handler handler);
  bool contains(std::string_view name) const { return handlers_.contains(std::string(name)); }
  std::vector<std::string> names() const;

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
  std::unordered_map<std::string, Handler> handlers_;
  AccessControl access_;
};

}  // namespace lumeroa::app
