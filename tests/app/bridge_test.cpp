// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/bridge.h"

#include "app_fixture.h"

namespace lumeroa::app {
namespace {

using core::Json;
using BridgeTest = AppTest;

TEST_F(BridgeTest, NamesMatchExactly) {
  // Only the kind matters here. Many commands need members and answer the empty object with
  // invalid arguments, which still proves that the name was found. Commands that need none really
  // run.
  for (const auto& name : table_.names()) {
    EXPECT_NE(call(name, "{}").kind, Reply::Kind::UnknownName) << name;
  }
  // Names are neither case-folded nor trimmed: a capital letter or a trailing space makes another
  // name, and the empty name is just as unknown.
  for (std::string_view name :
       {"Downloads_List", "DOWNLOADS_LIST", "downloads_list ", "nope", ""}) {
    const auto reply = call(name, "{}");
    EXPECT_EQ(reply.kind, Reply::Kind::UnknownName) << name;
    EXPECT_FALSE(reply.text.empty());
  }
}

TEST(CommandTable, AHandlerThatBreaksDownStillGetsAReply) {
  CommandTable table;
  // Parsing the broken text throws inside the handler. The dispatch has to turn that into a reply
  // naming the command and must not let the exception out.
  table.add("broken", [](const Args&) -> Answer { return Json::parse("{oops"); });
  const auto reply = table.dispatch("broken", Json::object());
  EXPECT_EQ(reply.kind, Reply::Kind::Failed);
  EXPECT_TRUE(reply.text.starts_with("command broken failed: ")) << reply.text;
}

TEST_F(BridgeTest, UndecodableMembersAreRefusedBeforeTheHandler) {
  // Each row fails on one member, which may be absent, of the wrong type or null. Member names are
  // case-sensitive, so "Id" counts as a missing `id`. An index must be a whole number from zero
  // up, which rules out -1 and 1.5.
  const struct {
    std::string_view command;
    std::string args;
    std::string member;
  } cases[] = {
      {"downloads_pause", "{}", "id"},
      {"downloads_pause", R"({"id": 5})", "id"},
      {"downloads_pause", R"({"Id": "x"})", "id"},
      {"downloads_move", R"({"id": "x"})", "index"},
      {"downloads_move", R"({"id": "x", "index": -1})", "index"},
      {"downloads_move", R"({"id": "x", "index": 1.5})", "index"},
      {"validate_media_url", R"({"url": null})", "url"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.args);
    ASSERT_EQ(reply.kind, Reply::Kind::InvalidArgs) << c.command << " " << c.args;
    EXPECT_TRUE(reply.text.starts_with("invalid args")) << reply.text;
    // The text must name both the member and the command, so that the caller can tell which
    // argument of which call was wrong.
    EXPECT_NE(reply.text.find("`" + c.member + "`"), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find(c.command), std::string::npos) << reply.text;
  }
  // The arguments as a whole must be an object, even for a command that requires no members.
  EXPECT_EQ(table_.dispatch("downloads_list", Json::array()).kind, Reply::Kind::InvalidArgs);
  EXPECT_EQ(table_.dispatch("downloads_list", Json()).kind, Reply::Kind::Ok);  // null = {}
}

TEST_F(BridgeTest, ErrorsAreCommandErrorObjects) {
  auto missing = call("downloads_cancel", R"({"id": "ghost"})");
  ASSERT_EQ(missing.kind, Reply::Kind::Error);
  // Comparing the serialized text fixes the order of the members as well as their values.
  EXPECT_EQ(missing.body.dump(), R"({"code":"not_found","message":"task ghost not found"})");

  add_task("done", "completed");
  // The extra member is tolerated: the call gets through to the task's state, and the refusal is
  // about that state.
  auto refused = call("downloads_pause", R"({"id": "done", "ignored": true})");
  ASSERT_EQ(refused.kind, Reply::Kind::Error);
  EXPECT_EQ(
      refused.body.dump(),
      R"({"code":"invalid_action","message":"this action is not possible while the task is Completed"})");

  // The index is valid here, so the error can only come from the missing task.
  auto moved = call("downloads_move", R"({"id": "ghost", "index": 0})");
  EXPECT_EQ(moved.body["code"], "not_found");
}

TEST_F(BridgeTest, QueueCommandsAnswerNullAndTheList) {
  add_task("a", "queued");
  // The task was queued but not running, and it can still be paused.
  ASSERT_EQ(call("downloads_pause", R"({"id": "a"})").body, Json(nullptr));
  const auto list = call("downloads_list", "{}");
  ASSERT_EQ(list.kind, Reply::Kind::Ok);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["state"], "paused");
  // The first member shows that objects keep the order in which they were filled; sorted by name,
  // destDir would come before id.
  EXPECT_EQ(list.body[0].begin().key(), "id");
  EXPECT_EQ(call("downloads_resume_all", "{}").body, Json(nullptr));
  // With no download slots the resumed task stays waiting, so this state is stable to check.
  EXPECT_EQ(call("downloads_list", "{}").body[0]["state"], "waiting");
}

TEST_F(BridgeTest, LinkCheckAnswersBareCodesOnFailure) {
  auto empty = call("validate_media_url", R"({"url": ""})");
  ASSERT_EQ(empty.kind, Reply::Kind::Error);
  // The body is a plain JSON string, unlike the code and message object of the other commands.
  EXPECT_EQ(empty.body, Json("empty"));
  EXPECT_EQ(call("validate_media_url", R"({"url": "ftp://x/"})").body, Json("unsupported_scheme"));
  auto ok = call("validate_media_url", R"({"url": " HTTPS://Example.COM "})");
  ASSERT_EQ(ok.kind, Reply::Kind::Ok);
  // One input shows three steps of normalizing: the surrounding spaces go, scheme and host become
  // lower case, and an empty path becomes a slash.
  EXPECT_EQ(ok.body.dump(), R"({"url":"https://example.com/","host":"example.com"})");
}

// A start request with one member replaced (or removed when `value` is "REMOVE").
std::string start_request(const std::string& member = "", const std::string& value = "") {
  // A valid request that still needs cleaning: spaces and capitals in the link, characters in the
  // title that the file name will not keep, and an upper-case extension.
  Json request = Json::parse(R"({"url":" HTTPS://Example.com/v/Clip.MP4 ","title":"My: clip?",)"
                             R"("kind":"video","engine":"http","formatId":null,)"
                             R"("formatLabel":"MP4 · 720p","extension":"MP4","startNow":false})");
  // Checked before parsing, because REMOVE is not JSON. Other values are JSON text, so a string
  // has to bring its own quotes and "null" stores a real null. A member the base request lacks is
  // added.
  if (value == "REMOVE") {
    request.erase(member);
  } else if (!member.empty()) {
    request[member] = Json::parse(value);
  }
  Json args = Json::object();
  // The command expects its fields inside one `request` member, not at the top level.
  args["request"] = request;
  return args.dump();
}

TEST_F(BridgeTest, StartCreatesAQueuedTask) {
  const auto reply = call("downloads_start", start_request());
  ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.body.dump() << reply.text;
  const auto& task = reply.body;
  // Scheme and host are lower-cased, but the path keeps its capitals, since paths may be
  // case-sensitive.
  EXPECT_EQ(task["url"], "https://example.com/v/Clip.MP4");
  EXPECT_EQ(task["sourceHost"], "example.com");
  EXPECT_EQ(task["title"], "My: clip?");
  // The colon and the question mark each become an underscore and the extension is lower-cased.
  // The title above keeps its original text; only the file name is cleaned.
  EXPECT_EQ(task["fileName"], "My_ clip_.mp4");
  EXPECT_EQ(task["destDir"], (temp_ / "dl").string());
  EXPECT_EQ(task["state"], "queued");
  EXPECT_EQ(task["position"], 1);
  EXPECT_EQ(task["formatLabel"], "MP4 · 720p");
  // A start is also announced on the event channel. The first event has to be this task's, with
  // the same id as in the reply.
  auto event = events_.receive_for(std::chrono::seconds(1));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<downloads::TaskEvent>(*event).task.id, task["id"].get<std::string>());
}

TEST_F(BridgeTest, StartRefusesBadRequestsAndCreatesNothing) {
  // Each row changes one member of a request that is otherwise accepted, so the refusal can be
  // traced to it. Kind and engine are case-sensitive, while the extension "MP4" passes in the base
  // request. Engine and format are checked together: http refuses the format id "137", and ytdlp
  // refuses a null one.
  const struct {
    std::string member;
    std::string value;
    std::string code;
    std::string message;
  } cases[] = {
      {"url", R"("ftp://example.com/a")", "invalid_link",
       "only http and https links are supported"},
      {"kind", R"("Video")", "invalid_request", "unknown media kind"},
      {"formatId", R"("137")", "invalid_request", "unknown engine or format"},
      {"engine", R"("HTTP")", "invalid_request", "unknown engine or format"},
      {"extension", R"("")", "invalid_request", "invalid file extension"},
      {"extension", R"("m4a!")", "invalid_request", "invalid file extension"},
      {"engine", R"("ytdlp")", "invalid_request", "invalid format"},  // null format id
  };
  for (const auto& c : cases) {
    const auto reply = call("downloads_start", start_request(c.member, c.value));
    ASSERT_EQ(reply.kind, Reply::Kind::Error) << c.member << "=" << c.value;
    EXPECT_EQ(reply.body["code"], c.code) << c.member << "=" << c.value;
    EXPECT_EQ(reply.body["message"], c.message) << c.member << "=" << c.value;
  }
  const auto missing = call("downloads_start", start_request("startNow", "REMOVE"));
  // An absent field fails while the request is decoded, so the kind differs from the rows above.
  // The text names both the outer member and the field inside it.
  ASSERT_EQ(missing.kind, Reply::Kind::InvalidArgs);
  EXPECT_NE(missing.text.find("`request`"), std::string::npos) << missing.text;
  EXPECT_NE(missing.text.find("startNow"), std::string::npos) << missing.text;
  // Checked once at the end: none of the refused requests left a task in the queue.
  EXPECT_EQ(call("downloads_list", "{}").body.size(), 0u);

  // A valid extractor request passes the extractor engine's own check. (An engine the manager
  // does not have is refused by the manager: see the downloads tests.)
  Json ytdlp = Json::parse(start_request("engine", R"("ytdlp")"));
  // The format id is a string containing JSON. Setting it on the parsed object avoids escaping its
  // quotes a second time.
  ytdlp["request"]["formatId"] = R"({"s":"137+140","m":"mp4"})";
  const auto accepted = table_.dispatch("downloads_start", ytdlp);
  ASSERT_EQ(accepted.kind, Reply::Kind::Ok) << accepted.body.dump();
  EXPECT_EQ(accepted.body["engine"], "ytdlp");
  EXPECT_EQ(accepted.body["formatId"], R"({"s":"137+140","m":"mp4"})");
}

TEST_F(BridgeTest, AFileThatCannotFitIsRefusedBeforeItStarts) {
  // The size is 2^50 bytes. In steps of 1024 one TB is 2^40 bytes, so the message shows 2^50 /
  // 2^40 = 1024 TB. The test relies on the temporary folder's disk having less than that free.
  const auto huge = call("downloads_start", start_request("sizeBytes", "1125899906842624"));
  ASSERT_EQ(huge.kind, Reply::Kind::Error) << huge.body.dump();
  EXPECT_EQ(huge.body["code"], "disk_full");
  const std::string message = huge.body["message"];
  // The free space differs between machines, so only the text before and after that figure is
  // compared.
  EXPECT_TRUE(message.starts_with("This file needs 1024 TB, but only ")) << message;
  EXPECT_TRUE(message.ends_with(" is free in " + (temp_ / "dl").string() +
                                ". Free some space or choose another folder."))
      << message;
  EXPECT_EQ(call("downloads_list", "{}").body.size(), 0u);

  // A size that fits, or none at all, starts as before.
  EXPECT_EQ(call("downloads_start", start_request("sizeBytes", "1000")).kind, Reply::Kind::Ok);
  // Both starts use the same link and both succeed: a single start does not skip a link that is
  // already queued, as a batch does by default.
  EXPECT_EQ(call("downloads_start", start_request("sizeBytes", "null")).kind, Reply::Kind::Ok);
}

TEST_F(BridgeTest, ClearingCompletedRowsKeepsTheOpenOnesAndTheHistory) {
  add_task("done", "completed");
  add_task("open", "queued");
  EXPECT_EQ(call("downloads_clear_completed", "{}").body, Json({{"removed", 1}}));
  // With nothing left to clear the command still succeeds and reports zero.
  EXPECT_EQ(call("downloads_clear_completed", "{}").body, Json({{"removed", 0}}));
  // Taken only after the last command, then used to read the rows straight from the database.
  auto lock = storage_->lock();
  EXPECT_FALSE(storage::get_task(lock.connection(), "done").has_value());
  EXPECT_TRUE(storage::get_task(lock.connection(), "open").has_value());
}

TEST_F(BridgeTest, QueueHoldsFiveHundredOpenTasks) {
  {
    auto lock = storage_->lock();
    // Inserts 501 rows: 1 to 499 are failed and the last two canceled. Failed tasks count towards
    // the limit and canceled ones do not, so 499 places are taken and one is left.
    ASSERT_TRUE(lock->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
        "INSERT INTO tasks (id, url, source_host, title, kind, engine, format_label, state, "
        "position, dest_dir, file_name, created_at, updated_at) SELECT 't' || i, 'u', 'h', 't', "
        "'video', 'http', 'f', CASE WHEN i <= 499 THEN 'failed' ELSE 'canceled' END, i, '/d', "
        "'f', 0, 0 FROM n"));
  }
  ASSERT_EQ(call("downloads_start", start_request()).kind, Reply::Kind::Ok);  // the 500th
  // The same request that has just succeeded is refused now, so the limit is the only difference.
  const auto full = call("downloads_start", start_request());
  EXPECT_EQ(full.body.dump(),
            R"j({"code":"queue_full","message":"the queue is full (500 tasks)"})j");
  // Canceling a failed task takes it out of the count, from 500 to 499, which makes room for one
  // more start.
  ASSERT_EQ(call("downloads_cancel", R"({"id": "t1"})").kind, Reply::Kind::Ok);
  EXPECT_EQ(call("downloads_start", start_request()).kind, Reply::Kind::Ok);
}

TEST_F(BridgeTest, OnlyTheLinkCheckRunsOnTheCallingThreadAndNoCommandNeedsAWindow) {
  for (const auto& name : table_.names()) {
    const CommandTraits traits = table_.traits(name);
    // Comparing for equality checks both directions: the link check must run on the calling
    // thread, and no other command may.
    EXPECT_EQ(traits.on_calling_thread, name == "validate_media_url") << name;
    EXPECT_FALSE(traits.needs_window) << name;
  }
  // Without this the loop would also pass if the link check had never been registered.
  ASSERT_TRUE(table_.contains("validate_media_url"));
  // A name nobody registered has the defaults: it goes to a command thread to be refused.
  EXPECT_FALSE(table_.traits("no_such_command").on_calling_thread);
}

TEST(ReplyStatus, EveryKindTravelsWithItsHttpStatus) {
  // A refusal by the command itself is 400, while arguments that could not be decoded are 422, so
  // the status alone tells the two apart.
  const struct {
    Reply::Kind kind;
    int status;
  } cases[] = {
      {Reply::Kind::Ok, 200},          {Reply::Kind::Error, 400},
      {Reply::Kind::UnknownName, 404}, {Reply::Kind::InvalidArgs, 422},
      {Reply::Kind::NotAllowed, 403},  {Reply::Kind::Failed, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_status(c.kind), c.status) << static_cast<int>(c.kind);
  }
}

TEST(CommandErrors, ConversionOfStorageAndManagerErrors) {
  using downloads::ManagerError;
  EXPECT_EQ(to_command_error(storage::StorageError::not_found("t")),
            (CommandError{"not_found", "task t not found"}));
  // SQLite's numeric result code does not reach the caller; only its text goes into the message.
  EXPECT_EQ(to_command_error(storage::StorageError::sqlite(5, "database is locked")),
            (CommandError{"storage", "database error: database is locked"}));
  EXPECT_EQ(to_command_error(ManagerError(ManagerError::QueueFull{500})),
            (CommandError{"queue_full", "the queue is full (500 tasks)"}));
  EXPECT_EQ(to_command_error(ManagerError(ManagerError::UnknownEngine{"torrent"})),
            (CommandError{"unknown_engine", "no engine named torrent"}));
  EXPECT_EQ(to_command_error(ManagerError(ManagerError::InvalidRequest{"invalid format"})),
            (CommandError{"invalid_request", "invalid format"}));
  // A storage error wrapped in a manager error gets the same code as a bare one, so callers need
  // not know which layer failed.
  EXPECT_EQ(to_command_error(ManagerError(storage::StorageError::corrupted("tasks.state"))).code,
            "storage");
}

TEST_F(AppTest, OnlyTheApplicationsOwnViewsMayCall) {
  for (std::string_view view : {"main", "browser-ui", "browser-overlay"}) {
    // This form of dispatch takes the calling view first and checks its access.
    EXPECT_EQ(table_.dispatch(view, "downloads_list", core::Json::object()).kind, Reply::Kind::Ok);
  }
  // View names are compared exactly, so "Main" is refused, and so is an empty name.
  for (std::string_view view : {"browser-page", "", "Main"}) {
    EXPECT_EQ(table_.dispatch(view, "downloads_list", core::Json::object()).kind,
              Reply::Kind::NotAllowed)
        << view;
  }
}

TEST(AccessControlTest, PermissionsNameEveryCommandAndDenyWins) {
  // A permission is the command's name with hyphens for underscores, behind "allow-" or "deny-".
  EXPECT_EQ(permission_name(true, "downloads_start"), "allow-downloads-start");
  EXPECT_EQ(permission_name(false, "window_set_full_screen"), "deny-window-set-full-screen");

  // The view browser-ui is named by both capabilities. The first allows it to start downloads and
  // the second denies it, and the denial wins. The view main is only in the first, so the denial
  // does not touch it.
  const AccessControl access({
      {.identifier = "pages",
       .views = {"main", "browser-ui"},
       .permissions = {"allow-downloads-list", "allow-downloads-start", "allow-window-close"}},
      {.identifier = "limits", .views = {"browser-ui"}, .permissions = {"deny-downloads-start"}},
  });
  const struct {
    const char* view;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "downloads_start", true},
      {"main", "window_close", true},
      {"browser-ui", "downloads_list", true},
      {"browser-ui", "downloads_start", false},   // denied by the second capability
      {"main", "downloads_cancel", false},        // granted by none
      {"browser-page", "downloads_list", false},  // a view no capability names
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access.allows(c.view, c.command), c.allowed) << c.view << " " << c.command;
  }
  // This asks only whether some capability names the view, not what that view may do.
  EXPECT_TRUE(access.covers("browser-ui"));
  EXPECT_FALSE(access.covers("browser-page"));
}

TEST_F(AppTest, TheApplicationsCapabilityGrantsItsViewsEveryCommandAndTheWindowCommands) {
  const AccessControl& access = table_.access();
  for (std::string_view view : {"main", "browser-ui", "browser-overlay"}) {
    for (const auto& name : table_.names()) EXPECT_TRUE(access.allows(view, name)) << name;
    // Tested apart from the table's names, because the capability is built from those names and
    // has to grant the window commands as well.
    for (const auto name : kWindowCommands) EXPECT_TRUE(access.allows(view, name)) << name;
  }
  for (const auto& name : table_.names()) EXPECT_FALSE(access.allows("browser-page", name));
}

TEST_F(AppTest, ACommandTheCapabilityDoesNotGrantNeverReachesItsHandler) {
  bool ran = false;
  // The flag shows whether the handler ran, which the reply alone could not prove.
  table_.add("probe_command", [&](const Args&) -> Answer {
    ran = true;
    return Json::object();
  });
  // Registered after the capability was made, so it grants nothing for it.
  const auto refused = table_.dispatch("main", "probe_command", Json::object());
  EXPECT_EQ(refused.kind, Reply::Kind::NotAllowed);
  // The text names the command and the view, so a missing permission can be told from an unknown
  // command.
  EXPECT_EQ(refused.text, "command probe_command is not allowed for the view main");
  EXPECT_FALSE(ran);
  // Unknown names still say so.
  EXPECT_EQ(table_.dispatch("main", "no_such_command", Json::object()).kind,
            Reply::Kind::UnknownName);
  // A capability made from the current names now includes the probe. The same call then succeeds,
  // which shows that access alone had stopped it.
  table_.set_access(AccessControl({application_capability(table_.names())}));
  EXPECT_EQ(table_.dispatch("main", "probe_command", Json::object()).kind, Reply::Kind::Ok);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace lumeroa::app
