#include "shell/gtk/gtk.shell.hpp"

#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.icon.hpp"
#include "shell/gtk/gtk.main_thread.hpp"

#include <gtk/gtk.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vellara::shell::gtk {

std::string run_shell(ShellSpec spec) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return "cannot open a display";
    }
    mark_main_thread();
    set_default_window_icon();

    auto app =
        std::make_shared<GtkShellApp>(spec.identifier, spec.version, spec.developer_tools, std::move(spec.handler));
    if (spec.manage) {
        spec.manage(*app);
    }
    if (auto started = app->start(); !started) {
        return started.error();
    }
    for (const auto& config : spec.windows) {
        if (auto built = app->build_window(config); !built) {
            return built.error();
        }
    }
    // The theme is chosen once, before the main loop runs and so before any
    // window is realized or shown: nothing drawn yet needs restyling. Not
    // before the windows are built: loading the dark theme takes GTK tens of
    // milliseconds, which here overlap the start of the web processes that
    // building the windows has set going, instead of delaying it.
    if (std::ranges::any_of(spec.windows, [](const WindowConfig& window) { return window.dark_theme; })) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    if (spec.setup) {
        if (auto set_up = spec.setup(app); !set_up) {
            return set_up.error();
        }
    }
    gtk_main();

    // The last window is gone: the process ends here without running the
    // destructors of objects other threads still use.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace vellara::shell::gtk
