// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/event_fanout.h"

#include <fmt/format.h>

namespace lumeroa::shell {

bool EventFanout::Stream::overflowed() {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

EventFanout::Stream::Batch EventFanout::Stream::take() {
  std::lock_guard lock(mutex_);
  Batch batch{std::move(queue_), overflowed_, closed_};
  queue_.clear();
  queued_bytes_ = 0;
  notified_ = false;
  return batch;
}

std::shared_ptr<EventFanout::Stream> EventFanout::open(std::function<void()> ready) {
  auto stream = std::make_shared<Stream>();
  stream->ready_ = std::move(ready);
  std::lock_guard lock(mutex_);
  if (closing_) {
    stream->closed_ = true;
  } else {
    streams_.insert(stream);
  }
  return stream;
}

void EventFanout::mark_closed(Stream& stream) {
  bool notify = false;
  {
    std::lock_guard lock(stream.mutex_);
    stream.closed_ = true;
    notify = !std::exchange(stream.notified_, true);
  }
  if (notify && stream.ready_) stream.ready_();
}

void EventFanout::close(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
  }
  // The one closing it is its reader: nobody needs telling.
  std::lock_guard lock(stream->mutex_);
  stream->closed_ = true;
}

void EventFanout::close_all() {
  std::unordered_set<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    streams.swap(streams_);
  }
  for (const auto& stream : streams) mark_closed(*stream);
}

std::size_t EventFanout::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void EventFanout::deliver(const app::BusEvent& event) {
  // The page of the serve shell stands in for the main window.
  if (!app::event_reaches(event.target, "main", "main")) return;
  // The payload is compact JSON: one line, so one `data:` field carries it.
  const Text text = std::make_shared<const std::string>(
      fmt::format("event: {}\ndata: {}\n\n", event.name, event.payload));
  std::vector<std::shared_ptr<Stream>> to_notify;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
      std::lock_guard stream_lock(stream->mutex_);
      if (stream->closed_ || stream->overflowed_) continue;
      bool overflowing = false;
      if (stream->queued_bytes_ + text->size() > queue_limit_bytes_) {
        // Dropping events silently would leave the page showing a state that never was;
        // the stream ends instead, and the page reconnects and reloads.
        stream->overflowed_ = true;
        stream->queue_.clear();
        stream->queued_bytes_ = 0;
        overflowing = true;
      } else {
        stream->queue_.push_back(text);
        stream->queued_bytes_ += text->size();
      }
      // The reader is told of an overflow even while it is still busy with an earlier
      // notice: it may be stuck writing to a client that reads nothing.
      if (!std::exchange(stream->notified_, true) || overflowing) to_notify.push_back(stream);
    }
  }
  for (const auto& stream : to_notify) {
    if (stream->ready_) stream->ready_();
  }
}

}  // namespace lumeroa::shell
