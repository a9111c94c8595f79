// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/events.h"

#include <algorithm>
#include <cmath>

#include "core/overloaded.h"
#include "downloads/task.h"

namespace lumeroa::downloads {

namespace {

// Builds the outer object that each branch of the visitor in to_json(EngineEvent) returns, so the
// two keys are spelled in one place. The payload comes in by value and is moved on, which is why
// callers finish filling it first.
core::Json typed(std::string_view type, core::Json payload) {
  core::Json json = core::Json::object();
  json["type"] = type;
  json["payload"] = std::move(payload);
  return json;
}

}  // namespace

std::optional<std::uint64_t> eta_secs(const ProgressReport& report) {
  // The order matters: the total is tested before it is read, and a total below the downloaded
  // count would wrap round in the unsigned subtraction. Writing !(speed > 1) instead of speed <= 1
  // also turns away NaN.
  if (!report.total || *report.total < report.downloaded || !(report.bytes_per_sec > 1)) {
    return std::nullopt;
  }
  const double seconds =
      static_cast<double>(*report.total - report.downloaded) / report.bytes_per_sec;
  if (!std::isfinite(seconds)) return std::nullopt;
  // The fraction is cut off: 1000 total, 400 downloaded at 250 bytes per second gives 2.4,
  // reported as 2. With a speed above 1 the quotient stays below 2^64, so the cast is in range.
  return static_cast<std::uint64_t>(seconds);
}

core::Json to_json(const storage::HistoryEntry& entry) {
  core::Json json = core::Json::object();
  json["id"] = entry.id;
  json["taskId"] = entry.task_id;
  json["url"] = entry.url;
  json["title"] = entry.title;
  json["sourceHost"] = entry.source_host;
  json["formatLabel"] = entry.format_label;
  json["totalBytes"] = core::json_or_null(entry.total_bytes);
  json["doneBytes"] = entry.done_bytes;
  json["status"] = storage::wire_name(entry.status);
  json["reason"] = core::json_or_null(entry.reason);
  json["finalPath"] = core::json_or_null(entry.final_path);
  json["finishedAt"] = entry.finished_at;
  return json;
}

// The visitor has no catch-all branch, so a new alternative in EngineEvent needs its own lambda
// here before this compiles.
core::Json to_json(const EngineEvent& event) {
  return std::visit(core::Overloaded{
                        [](const ProgressEvent& e) {
                          core::Json payload = core::Json::object();
                          payload["id"] = e.id;
                          payload["downloaded"] = e.report.downloaded;
                          payload["total"] = core::json_or_null(e.report.total);
                          // JSON has no NaN or infinity, so such a speed is sent as null.
                          payload["bytesPerSec"] = std::isfinite(e.report.bytes_per_sec)
                                                       ? core::Json(e.report.bytes_per_sec)
                                                       : core::Json(nullptr);
                          payload["supportsResume"] = e.report.supports_resume;
                          payload["stage"] = e.report.processing ? "processing" : "downloading";
                          payload["etaSecs"] = core::json_or_null(eta_secs(e.report));
                          // A fraction is sent only during post-processing. NaN has to be ruled
                          // out before the clamp, which would let it through; 1.2 becomes 1.0.
                          payload["processed"] =
                              e.report.processing && e.report.processed &&
                                      std::isfinite(*e.report.processed)
                                  ? core::Json(std::clamp(*e.report.processed, 0.0, 1.0))
                                  : core::Json(nullptr);
                          return typed("progress", std::move(payload));
                        },
                        [](const TaskEvent& e) { return typed("task", to_json(e.task)); },
                        [](const RemovedEvent& e) {
                          core::Json payload = core::Json::object();
                          payload["id"] = e.id;
                          return typed("removed", std::move(payload));
                        },
                        [](const RetryingEvent& e) {
                          core::Json payload = core::Json::object();
                          payload["id"] = e.id;
                          payload["retry"] = e.retry;
                          // A delay of 0 is sent as 1, whatever the sender filled in.
                          payload["inSecs"] = e.in_secs < 1 ? 1 : e.in_secs;
                          payload["reason"] = e.reason;
                          return typed("retrying", std::move(payload));
                        },
                        [](const HistoryEvent& e) { return typed("history", to_json(e.entry)); },
                    },
                    event);
}

// Discarding the result means the caller cannot learn whether its event was queued.
void emit_event(EventChannel& channel, EngineEvent event) {
  (void)channel.try_send(std::move(event));
}

}  // namespace lumeroa::downloads
