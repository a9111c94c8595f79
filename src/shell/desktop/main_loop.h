// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace lumeroa::shell {

// GTK and WebKit live on the main thread, which runs the default main context. These hand work
// from any thread over to it.

// Queues `work` on the main loop and returns at once; it runs in a later iteration even when
// called on the main thread. Any thread.
void post_to_main(std::function<void()> work);

// Runs `work` on the main loop and waits for its result. Never from the main thread itself,
// which would wait for its own loop.
template <typename F>
auto run_on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::promise<R> promise;
  auto answer = promise.get_future();
  post_to_main([&promise, &work] {
    if constexpr (std::is_void_v<R>) {
      work();
      promise.set_value();
    } else {
      promise.set_value(work());
    }
  });
  return answer.get();
}

}  // namespace lumeroa::shell
