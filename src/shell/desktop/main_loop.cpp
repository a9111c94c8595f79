// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/main_loop.h"

#include <glib.h>

#include "platform/glib_ptr.h"

namespace lumeroa::shell {

void post_to_main(std::function<void()> work) {
  // Always a queued source on the default context, never g_main_context_invoke: that one runs
  // the work on the calling thread whenever it can take the context, which a command thread
  // can in the moments the main thread is not iterating it.
  const platform::GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source.get(), nullptr);
}

}  // namespace lumeroa::shell
