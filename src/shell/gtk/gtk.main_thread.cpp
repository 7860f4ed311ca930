/*
 * Remembers which thread is the GUI thread and hands it work from others; until mark_main_thread
 * has run there, on_main_thread is false on every thread.
 */
#include "shell/gtk/gtk.main_thread.hpp"

#include <atomic>
#include <memory>

namespace vellara::shell::gtk {
namespace {

// The one GUI thread of the process; the shell owns this fact.
std::atomic<std::thread::id>& main_thread_id() {
    static std::atomic<std::thread::id> id;
    return id;
}

}  // namespace

void mark_main_thread() { main_thread_id() = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id().load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
    // GLib carries a single pointer, so the work is boxed on the heap; the destroy callback frees
    // it after its one run.
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vellara::shell::gtk
