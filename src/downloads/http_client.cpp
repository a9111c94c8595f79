// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace lumeroa::downloads {

namespace {

using Clock = std::chrono::steady_clock;

// Cuts line ends from the back only, since libcurl hands over header lines with their "\r\n". The
// blank line that closes a header block thus becomes empty, which on_header tests for.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Passing both ends makes strings of different length unequal without reading past the shorter
// one. The casts matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
  HttpHandler* handler = nullptr;
  // Has to agree with CURLOPT_FOLLOWLOCATION in configure: a redirect held back here while libcurl
  // does not follow it would never reach the handler.
  bool follow_redirects = true;
  HttpResponseHead head;
  // Cleared by each status line, so it speaks of the latest response in a redirect chain, not of
  // the request as a whole.
  bool head_delivered = false;
  bool stopped = false;  // a handler said stop
  // Starts at construction, so the time spent connecting and waiting for the first header counts
  // towards the read timeout.
  Clock::time_point last_activity = Clock::now();

  // Hands the finished header block to the handler unless libcurl is about to follow a
  // redirect or the response was informational.
  bool deliver_head() {
    // The blank line, the first body bytes and the end of the transfer may all lead here; this
    // check keeps the handler from seeing the same head twice.
    if (head_delivered) return true;
    if (head.status >= 100 && head.status < 200) return true;
    // A 302 with a Location is passed over, because the next response replaces it. A 304 without
    // one is final and goes to the handler.
    if (follow_redirects && head.status >= 300 && head.status < 400 && head.header("Location")) {
      return true;
    }
    head_delivered = true;
    if (!handler->on_head(head)) stopped = true;
    return !stopped;
  }
};

// libcurl calls this once per header line, status and blank lines included. Returning anything but
// the line's length aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_activity = Clock::now();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // Each response of a chain begins with a status line. Starting afresh keeps the headers of a
    // redirect or a 1xx answer out of the final head.
    transfer.head = {};
    transfer.head_delivered = false;
    const auto space = line.find(' ');
    // Makes sure three characters follow the space: in "HTTP/1.1 200 OK" the space is at 8 and the
    // code is taken from 9 to 11. Since they must all be digits, stoi cannot throw; otherwise the
    // status stays 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      const auto code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        transfer.head.status = static_cast<std::uint16_t>(std::stoi(std::string(code)));
      }
    }
    return length;
  }
  if (trim(line).empty()) return transfer.deliver_head() ? length : 0;
  // Splits at the first colon, so a value may hold more of them: "X: a:b" gives the name "X" and
  // the value "a:b".
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_activity = Clock::now();
  // The blank line has normally delivered the head already, and this passes straight through.
  // CURL_WRITEFUNC_ERROR is used because 0 would equal the length of an empty chunk and count as
  // success.
  if (!transfer.deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (!transfer.handler->on_body(std::string_view(data, length))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A handler may hold a chunk for a while (the speed cap); that time is not silence.
  transfer.last_activity = Clock::now();
  return length;
}

}  // namespace

// The view points into `headers`, so it is valid only as long as this head lives and its list is
// left unchanged.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(
    HttpClientOptions options) {
  // The result is kept beside the flag, so after a failed global set-up each later call reports
  // the same error without trying again. The constructor is private, so requests cannot run before
  // this set-up.
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) {
    return std::unexpected(
        fmt::format("the HTTP client cannot be built: {}", curl_easy_strerror(init)));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(options)));
}

namespace {

// Builds the header list of a request; nothing when out of memory.
std::optional<std::unique_ptr<curl_slist, ListDeleter>> header_list(
    const std::vector<std::string>& extra_headers) {
  // Stays null when there are no extra lines. That is still a valid result, an empty list to
  // libcurl, and distinct from the nullopt that reports a failed allocation.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& line : extra_headers) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the existing list as it was; `headers` still owns it and frees it on
    // return.
    if (appended == nullptr) return std::nullopt;
    (void)headers.release();
    // From the second line on, `appended` is the same list head that `headers` held. Without the
    // release before it, reset would free the list and then keep the dangling pointer.
    headers.reset(appended);
  }
  return headers;
}

// Everything every request of the client sets on its easy handle. False when out of memory.
bool configure(CURL* e, const HttpClientOptions& options, const std::string& url,
               curl_slist* headers, Transfer& transfer, char* error_text,
               const RequestContext& context) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // value_or yields a temporary string that dies with this statement. That works because libcurl
  // copies string options.
  curl_easy_setopt(e, CURLOPT_USERAGENT, context.user_agent.value_or(options.user_agent).c_str());
  if (context.referer) curl_easy_setopt(e, CURLOPT_REFERER, context.referer->c_str());
  for (const Cookie& cookie : context.cookies) {
    const auto line = cookie_line(cookie);
    // A cookie that cookie_line gives no line for is skipped and the request goes on without it; a
    // line that libcurl does not take fails the whole set-up.
    if (line && curl_easy_setopt(e, CURLOPT_COOKIELIST, line->c_str()) != CURLE_OK) return false;
  }
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets are checked against their own list, whose default in libcurl also lets FTP
  // through.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  if (options.max_redirects >= 0) curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  // Keeps libcurl from using signals for its timeouts; signals act on the whole process, and
  // requests run on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  // Unlike strings, the header list, the transfer and the error buffer are not copied. The caller
  // has to keep them alive and in place while the request runs.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  return true;
}

// libcurl's verdict on an ended transfer, as the client reports it.
std::expected<HttpEnd, HttpFailure> verdict(Transfer& transfer, CURLcode result,
                                            const char* error_text) {
  // Has to come first: a callback that refuses data makes libcurl report a write error, which
  // would otherwise pass for a failed transfer.
  if (transfer.stopped) return HttpEnd::Stopped;
  // CURLE_OK is libcurl's word that the body is known complete: the announced length
  // arrived, the last chunk of a chunked body arrived, or a body without either ended with
  // a clean close. Everything else, a partial file included, is a failure.
  if (result == CURLE_OK) {
    // A response without a body still has a head to deliver.
    if (!transfer.head_delivered && !transfer.deliver_head()) return HttpEnd::Stopped;
    return HttpEnd::Complete;
  }
  HttpFailure failure;
  // libcurl does not fill the buffer for every error; the general text for the code stands in when
  // it is empty.
  failure.message = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result);
  failure.head_received = transfer.head_delivered;
  // For example, 1000 bytes were announced and the connection closed after 400. HttpEngine uses
  // this to name how far the download got.
  failure.body_cut_short = result == CURLE_PARTIAL_FILE;
  return std::unexpected(std::move(failure));
}

}  // namespace

// Drives a single transfer through a multi handle of its own, because curl_multi_wakeup can end a
// wait from another thread. Each round moves data, collects a result, checks for cancellation and
// silence, then sleeps. The connection cache belongs to that handle, so separate calls do not
// reuse connections.
std::expected<HttpEnd, HttpFailure> HttpClient::get(const std::string& url,
                                                    const std::vector<std::string>& extra_headers,
                                                    HttpHandler& handler, std::stop_token stop,
                                                    const RequestContext& context) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(HttpFailure{"the HTTP client is out of memory"});
  auto headers = header_list(extra_headers);
  if (!headers) return std::unexpected(HttpFailure{"the HTTP client is out of memory"});

  Transfer transfer;
  transfer.handler = &handler;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  if (!configure(e, options_, url, headers->get(), transfer, error_text, context)) {
    return std::unexpected(HttpFailure{"the HTTP client is out of memory"});
  }
  if (const CURLMcode added = curl_multi_add_handle(multi.get(), e); added != CURLM_OK) {
    return std::unexpected(HttpFailure{curl_multi_strerror(added)});
  }

  // Atomic because the callback runs on the thread that requests the stop. Declared before `wake`,
  // whose destructor waits for a callback in progress, so the flag and the multi handle outlive
  // it. If the stop was already requested, the callback runs right in the constructor.
  std::atomic<bool> canceled{false};
  std::stop_callback wake(stop, [&] {
    canceled = true;
    curl_multi_wakeup(multi.get());
  });

  // Only libcurl's own verdict on the transfer says the body is complete; a loop that ends
  // without one must not count as a finished download.
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    const CURLMcode status = curl_multi_perform(multi.get(), &running);
    if (status != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), e);
      return std::unexpected(HttpFailure{curl_multi_strerror(status), transfer.head_delivered});
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (canceled) break;
    // With nothing running and no result, the loop must end too; that case is reported as a
    // failure below.
    if (result || running == 0) break;
    const auto idle = Clock::now() - transfer.last_activity;
    if (idle >= options_.read_timeout) {
      curl_multi_remove_handle(multi.get(), e);
      return std::unexpected(
          HttpFailure{fmt::format("no data received for {} seconds",
                                  std::chrono::duration<double>(options_.read_timeout).count()),
                      transfer.head_delivered});
    }
    // The cast rounds down, so 0.4 ms left becomes 0; the added 1 avoids polling without a pause
    // just before the deadline. With 600 ms left the wait is at most 601 ms, with 25000 ms left it
    // is cut to 1000 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.read_timeout - idle);
    curl_multi_poll(multi.get(), nullptr, 0,
                    static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000)), nullptr);
  }
  // The easy handle has to leave the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi.get(), e);

  // Cancellation wins even if the transfer finished or the handler stopped it in the same round.
  if (canceled) return HttpEnd::Canceled;
  if (transfer.stopped) return HttpEnd::Stopped;
  if (!result) {
    return std::unexpected(
        HttpFailure{"the transfer ended without a result", transfer.head_delivered});
  }
  return verdict(transfer, *result, error_text);
}

// ---- several requests at once ---------------------------------------------------------------

struct ParallelRequests::Impl {
  // Kept behind a unique_ptr because libcurl holds the addresses of `transfer` and `error_text`,
  // so a request must not move once configured.
  struct Request {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    Transfer transfer;
    char error_text[CURL_ERROR_SIZE] = {};
  };

  // The options are copied, so the client need not outlive this object. A failed curl_multi_init
  // is not reported here but by each `start`.
  explicit Impl(const HttpClient& client) : options(client.options()), multi(curl_multi_init()) {}
  ~Impl() {
    // The map is destroyed before `multi`, which would clean up easy handles that are still
    // attached to it.
    for (auto& [id, request] : requests) curl_multi_remove_handle(multi.get(), request->easy.get());
  }

  HttpClientOptions options;
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::map<Id, std::unique_ptr<Request>> requests;
  // Counts up and is not reused, so a late cancel for an ended request cannot hit a newer one.
  Id next_id = 1;
};

ParallelRequests::ParallelRequests(const HttpClient& client)
    : impl_(std::make_unique<Impl>(client)) {}

// Defined here because Impl is an incomplete type in the header.
ParallelRequests::~ParallelRequests() = default;

std::expected<ParallelRequests::Id, HttpFailure> ParallelRequests::start(
    const std::string& url, const std::vector<std::string>& extra_headers, HttpHandler& handler,
    const RequestContext& context) {
  if (!impl_->multi) return std::unexpected(HttpFailure{"the HTTP client is out of memory"});
  // The silence clock of the request starts with this object, not with the first `run`; a pause
  // between the two uses up the read timeout.
  auto request = std::make_unique<Impl::Request>();
  request->easy.reset(curl_easy_init());
  auto headers = header_list(extra_headers);
  if (!request->easy || !headers) {
    return std::unexpected(HttpFailure{"the HTTP client is out of memory"});
  }
  request->headers = std::move(*headers);
  request->transfer.handler = &handler;
  if (!configure(request->easy.get(), impl_->options, url, request->headers.get(),
                 request->transfer, request->error_text, context)) {
    return std::unexpected(HttpFailure{"the HTTP client is out of memory"});
  }
  const Id id = impl_->next_id++;
  // The number itself is stored as the pointer value, so there is nothing to free; `run` reads it
  // back to find the request of a finished handle.
  curl_easy_setopt(request->easy.get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(id));
  if (const CURLMcode added = curl_multi_add_handle(impl_->multi.get(), request->easy.get());
      added != CURLM_OK) {
    return std::unexpected(HttpFailure{curl_multi_strerror(added)});
  }
  impl_->requests.emplace(id, std::move(request));
  return id;
}

// An unknown or already reported id does nothing. Not to be called from a handler of the same
// request, since the erase destroys the transfer its callback is working on.
void ParallelRequests::cancel(Id id) {
  const auto it = impl_->requests.find(id);
  if (it == impl_->requests.end()) return;
  curl_multi_remove_handle(impl_->multi.get(), it->second->easy.get());
  impl_->requests.erase(it);
}

// Counts requests neither canceled nor reported by `run`, including those not yet moved at all.
std::size_t ParallelRequests::running() const {
  return impl_->requests.size();
}

// Makes at least one round, even with a `wait` of zero. When `stop` fires or the time is up,
// unfinished requests stay registered and go on with the next call; ending them is left to
// `cancel` or the destructor.
std::vector<ParallelRequests::Ended> ParallelRequests::run(std::chrono::milliseconds wait,
                                                           std::stop_token stop) {
  std::vector<Ended> ended;
  CURLM* multi = impl_->multi.get();
  std::atomic<bool> canceled{false};
  std::stop_callback wake(stop, [&] {
    canceled = true;
    curl_multi_wakeup(multi);
  });
  const auto until = Clock::now() + wait;
  // Detaches the handle before the erase cleans it up. The request is gone afterwards, so whatever
  // the result needs from it has to be read before the call.
  const auto finish = [&](Id id, std::expected<HttpEnd, HttpFailure> result) {
    const auto it = impl_->requests.find(id);
    if (it == impl_->requests.end()) return;
    curl_multi_remove_handle(multi, it->second->easy.get());
    impl_->requests.erase(it);
    ended.push_back({id, std::move(result)});
  };
  for (;;) {
    int running = 0;
    if (const CURLMcode status = curl_multi_perform(multi, &running); status != CURLM_OK) {
      // The ids are copied first, because `finish` erases from the map and would invalidate the
      // iterator of a loop over it.
      std::vector<Id> all;
      for (const auto& [id, request] : impl_->requests) all.push_back(id);
      for (const Id id : all) finish(id, std::unexpected(HttpFailure{curl_multi_strerror(status)}));
      return ended;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* data = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &data);
      const Id id = reinterpret_cast<Id>(data);
      const auto it = impl_->requests.find(id);
      if (it == impl_->requests.end()) continue;
      Impl::Request& request = *it->second;
      // The verdict is formed before `finish` runs, which matters twice: removing the handle
      // invalidates `message`, and the erase destroys `request`. For an answer without a body it
      // may still call the handler's on_head.
      finish(id, verdict(request.transfer, message->data.result, request.error_text));
    }
    // Silence on one connection ends that one; the others go on.
    const auto now = Clock::now();
    // Looked at after the finished transfers are taken out, so one that completed in this round is
    // not reported as silent.
    std::vector<Id> silent;
    for (const auto& [id, request] : impl_->requests) {
      if (now - request->transfer.last_activity >= impl_->options.read_timeout)
        silent.push_back(id);
    }
    for (const Id id : silent) {
      // Read before `finish`, which destroys the transfer holding the flag.
      const bool head = impl_->requests.at(id)->transfer.head_delivered;
      finish(id,
             std::unexpected(HttpFailure{
                 fmt::format("no data received for {} seconds",
                             std::chrono::duration<double>(impl_->options.read_timeout).count()),
                 head}));
    }
    if (!ended.empty() || canceled || impl_->requests.empty() || now >= until) return ended;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    // Sleeps no longer than a second, so silence is noticed in good time during a long `wait`:
    // with 4800 ms left it polls for at most 1000 ms, with 250 ms left for 251 ms.
    curl_multi_poll(multi, nullptr, 0,
                    static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000)), nullptr);
  }
}

}  // namespace lumeroa::downloads
