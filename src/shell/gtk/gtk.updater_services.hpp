// The updater as the pages see it, answered from src/updater/.
//
// Reply forms the page bridge relies on:
//   updater.check   -> {"available": false}
//                    | {"available": true, "version": text, "date": text|null, "notes": text}
//                    | a rejection with the failure text
//   updater.install -> a rejection with the failure text; on success the
//                      installer runs and the program ends (exit code 0)
//                      right after answering null, so the page's promise
//                      may never settle.
#pragma once

#include "shell/invocation.hpp"

namespace vellara::shell::gtk {

// Fetches the release description on a thread of its own.
void check_update(const Reply& reply);

// Checks again and, when an update is offered, downloads, verifies and
// unpacks its package and starts the installer (on a thread of its own);
// then ends the program. No offer: rejected with "there is no update to
// install".
void install_update(const Reply& reply);

}  // namespace vellara::shell::gtk
