// Carrying work to the GTK main thread. Window operations may be asked from
// any thread; GTK only allows them on the thread that runs its main loop.
#pragma once

#include <glib.h>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace vellara::shell::gtk {

// Remembers the calling thread as the GUI thread; called once at start.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main thread later, without waiting for it.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and returns its result; runs it at once when
// already there.
template <class Work>
auto run_on_main(Work&& work) -> std::invoke_result_t<Work> {
    using Value = std::invoke_result_t<Work>;
    if (on_main_thread()) {
        return std::forward<Work>(work)();
    }
    std::packaged_task<Value()> task(std::forward<Work>(work));
    auto future = task.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            (*static_cast<std::packaged_task<Value()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        &task);
    return future.get();
}

}  // namespace vellara::shell::gtk
