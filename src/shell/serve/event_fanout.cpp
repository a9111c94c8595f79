/*
 * Copies each matching bus event, formatted once as server-sent-event text, into the queue of
 * every open stream, from which a reader takes it with `next`. One mutex guards the set of streams
 * and each stream has its own for its queue. Delivery holds the first while taking the second; the
 * closing methods release the first before they lock a stream.
 */
#include "shell/serve/event_fanout.h"

#include <fmt/format.h>

namespace lumeroa::shell {

std::optional<std::string> EventFanout::Stream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  // Closing wins over queued events: whatever is still in the queue is not handed out.
  if (queue_.empty() || closed_) return std::nullopt;
  std::string text = std::move(queue_.front());
  queue_.pop_front();
  return text;
}

bool EventFanout::Stream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<EventFanout::Stream> EventFanout::open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  if (closing_) {
    stream->closed_ = true;
  } else {
    streams_.insert(stream);
  }
  return stream;
}

void EventFanout::close(const std::shared_ptr<Stream>& stream) {
  {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
  }
  std::lock_guard lock(stream->mutex_);
  stream->closed_ = true;
  stream->ready_.notify_all();
}

void EventFanout::close_all() {
  std::unordered_set<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // Taking the set out leaves it empty, so later deliveries find no streams.
    streams.swap(streams_);
  }
  for (const auto& stream : streams) {
    std::lock_guard lock(stream->mutex_);
    stream->closed_ = true;
    stream->ready_.notify_all();
  }
}

void EventFanout::deliver(const app::BusEvent& event) {
  // The page of the serve shell stands in for the main window.
  if (!app::event_reaches(event.target, "main", "main")) return;
  // The payload is compact JSON: one line, so one `data:` field carries it.
  const std::string text = fmt::format("event: {}\ndata: {}\n\n", event.name, event.payload);
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_) {
    std::lock_guard stream_lock(stream->mutex_);
    // With 4096 events queued, the oldest goes before the new one is added, so the size stays at
    // 4096.
    if (stream->queue_.size() >= kQueueLimit) stream->queue_.pop_front();
    stream->queue_.push_back(text);
    stream->ready_.notify_one();
  }
}

}  // namespace lumeroa::shell
