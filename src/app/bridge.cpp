// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/bridge.h"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace lumeroa::app {

namespace {

// Thrown by Args inside this file's dispatch only; never leaves the bridge.
struct InvalidArgs {
  // The finished refusal sentence; run() moves it unchanged into the reply's `text`, so whoever
  // throws must already have named the parameter and the command.
  std::string text;
};

// Words the value for a refusal, as in "integer `7`" or "string "abc"". The integer test has to
// come before the general number test, which is true for integers as well.
std::string json_type(const core::Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.dump());
  if (value.is_number()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "a sequence";
  return "a map";
}

}  // namespace

// Inside a nested reader the message leads with the enclosing parameter and puts the field last.
// For a `url` missing from downloads_start's `request` it reads "invalid args `request` for
// command `downloads_start`: missing field `url` at field `url`".
void Args::refuse(std::string_view name, const std::string& reason) const {
  if (!parent_.empty()) {
    throw InvalidArgs{fmt::format("invalid args `{}` for command `{}`: {} at field `{}`", parent_,
                                  command_, reason, name)};
  }
  throw InvalidArgs{fmt::format("invalid args `{}` for command `{}`: {}", name, command_, reason)};
}

// A member that is present but null counts as found here; it is the typed reader's own check that
// turns it down. The reference points into the caller's JSON and is valid only as long as that is.
const core::Json& Args::member(std::string_view name) const {
  auto it = object_.find(name);
  if (it == object_.end()) {
    refuse(name, parent_.empty() ? fmt::format("command {} missing required key {}", command_, name)
                                 : fmt::format("missing field `{}`", name));
  }
  return *it;
}

Args Args::nested(std::string_view name) const {
  // object() runs on the outer reader, so a member that is missing or not a map is refused under
  // the outer reader's naming, not as a field of itself.
  Args inner(object(name), command_, view_);
  // Deeper nesting keeps the outermost parameter: reading `c` in `a.b` reports parameter `a` at
  // field `c`, and `b` is not mentioned.
  inner.parent_ = parent_.empty() ? std::string(name) : parent_;
  return inner;
}

std::string Args::string(std::string_view name) const {
  const auto& value = member(name);
  if (!value.is_string())
    refuse(name, fmt::format("invalid type: {}, expected a string", json_type(value)));
  return value.get<std::string>();
}

std::int64_t Args::integer(std::string_view name) const {
  const auto& value = member(name);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  refuse(name, fmt::format("invalid type: {}, expected i64", json_type(value)));
}

template <typename T>
T Args::unsigned_member(std::string_view name, const char* expected) const {
  const auto& value = member(name);
  // The comparison is made in 64 bits before narrowing, so for u32 4294967295 passes and
  // 4294967296 is refused instead of wrapping to 0.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(value.get<std::uint64_t>());
  }
  // JSON's "-0" is held as a signed integer and so misses the unsigned test above, although its
  // value is in range. Other negative numbers go on to the refusal.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;  // "-0"
  refuse(name, fmt::format("invalid value: {}, expected {}", json_type(value), expected));
}

std::uint32_t Args::u32(std::string_view name) const {
  return unsigned_member<std::uint32_t>(name, "u32");
}

std::uint64_t Args::u64(std::string_view name) const {
  return unsigned_member<std::uint64_t>(name, "u64");
}

double Args::number(std::string_view name) const {
  const auto& value = member(name);
  if (!value.is_number())
    refuse(name, fmt::format("invalid type: {}, expected f64", json_type(value)));
  // Integers are accepted too and converted; beyond 2^53 a double can no longer hold each of them
  // exactly.
  return value.get<double>();
}

bool Args::boolean(std::string_view name) const {
  const auto& value = member(name);
  if (!value.is_boolean())
    refuse(name, fmt::format("invalid type: {}, expected a boolean", json_type(value)));
  return value.get<bool>();
}

const core::Json& Args::object(std::string_view name) const {
  const auto& value = member(name);
  if (!value.is_object())
    refuse(name, fmt::format("invalid type: {}, expected a map", json_type(value)));
  return value;
}

const core::Json& Args::any(std::string_view name) const {
  // Static, because the function returns a reference and an absent member has no value in the
  // object to refer to.
  static const core::Json null;
  auto it = object_.find(name);
  return it == object_.end() ? null : *it;
}

std::optional<std::uint32_t> Args::optional_u32(std::string_view name) const {
  auto it = object_.find(name);
  // Absent and null must be caught before u32(), which would refuse both.
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return u32(name);
}

std::optional<std::uint64_t> Args::optional_u64(std::string_view name) const {
  auto it = object_.find(name);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return u64(name);
}

std::optional<std::string> Args::optional_string(std::string_view name) const {
  auto it = object_.find(name);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  return string(name);
}

int http_status(Reply::Kind kind) {
  switch (kind) {
    case Reply::Kind::Ok:
      return 200;
    case Reply::Kind::Error:
      return 400;
    case Reply::Kind::UnknownName:
      return 404;
    case Reply::Kind::InvalidArgs:
      return 422;
    case Reply::Kind::NotAllowed:
      return 403;
    case Reply::Kind::Failed:
      break;
  }
  // Shared by Failed and by a value outside the enum. With no default case in the switch, a
  // compiler that warns about unhandled enumerators can point at a newly added kind.
  return 500;
}

void CommandTable::add(std::string name, Handler handler, CommandTraits traits) {
  // emplace leaves an existing entry alone and reports false, so a duplicate cannot quietly
  // replace the first handler.
  if (!commands_.emplace(std::move(name), Command{std::move(handler), traits}).second) {
    std::abort();
  }
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The order is that of the hash map, hence unspecified; a caller that needs a stable list has to
  // sort it.
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

CommandTraits CommandTable::traits(std::string_view name) const {
  const auto it = commands_.find(std::string(name));
  return it == commands_.end() ? CommandTraits{} : it->second.traits;
}

Reply CommandTable::dispatch(std::string_view name, const core::Json& arguments) const {
  // The access control is not consulted on this path, and handlers see an empty view().
  return run(name, arguments, {});
}

Reply CommandTable::run(std::string_view name, const core::Json& arguments,
                        std::string_view view) const {
  auto it = commands_.find(std::string(name));
  if (it == commands_.end()) {
    return {Reply::Kind::UnknownName, {}, fmt::format("command {} not found", name)};
  }
  // Static because Args keeps a reference to its object, not a copy.
  static const core::Json kEmpty = core::Json::object();
  if (!arguments.is_null() && !arguments.is_object()) {
    return {
        Reply::Kind::InvalidArgs,
        {},
        fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)};
  }
  // Args only refers to the JSON, the name and the view, so a handler must not keep it, or a copy
  // of it, beyond its own call.
  const Args args(arguments.is_null() ? kEmpty : arguments, name, view);
  // Members are read while the handler runs, so a refusal stops it at that read and undoes nothing
  // done before. Handlers should therefore read their arguments before changing anything, as
  // start_batch checks all its items before adding the first task. InvalidArgs is not a
  // std::exception and needs its own catch.
  try {
    Answer answer = it->second.handler(args);
    if (answer) return {Reply::Kind::Ok, std::move(*answer), {}};
    return {Reply::Kind::Error, std::move(answer.error()), {}};
  } catch (const InvalidArgs& refused) {
    return {Reply::Kind::InvalidArgs, {}, refused.text};
  } catch (const std::exception& broken) {
    // A fault inside one command must not end the application; the caller gets a reply.
    return {Reply::Kind::Failed, {}, fmt::format("command {} failed: {}", name, broken.what())};
  }
}

Reply CommandTable::dispatch(std::string_view view, std::string_view name,
                             const core::Json& arguments) const {
  // Checked before the name is looked up, so a view without any capability gets the same kind of
  // refusal for existing and unknown commands.
  if (!access_.covers(view)) {
    return {
        Reply::Kind::NotAllowed, {}, fmt::format("the view {} has no access to commands", view)};
  }
  // An unknown name stays "not found", which tells a caller more than "not allowed".
  if (contains(name) && !access_.allows(view, name)) {
    return {Reply::Kind::NotAllowed,
            {},
            fmt::format("command {} is not allowed for the view {}", name, view)};
  }
  // The view travels on to the handler, which may act on it: start_download takes the page's
  // referer and user agent only for the browser's toolbar and overlay views.
  return run(name, arguments, view);
}

}  // namespace lumeroa::app
