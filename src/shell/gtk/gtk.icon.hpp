// The window icon every window of the program shows.
#pragma once

namespace vellara::shell::gtk {

// Sets the compiled-in icon as the default of every window; main thread.
void set_default_window_icon();

}  // namespace vellara::shell::gtk
