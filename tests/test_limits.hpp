// How long a test waits, at most, for something that should happen: far
// above what any step needs even on a busy machine (many times what an idle
// one needs). The limit only ends a wait that would otherwise hang, so a
// slow machine makes a test slower, never failing.
#pragma once

#include <chrono>

namespace vellara::testing {

inline constexpr std::chrono::seconds hang_limit{60};

}  // namespace vellara::testing
