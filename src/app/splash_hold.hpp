// End-to-end tests only: how long the splash window is held open. The splash
// closes itself as soon as its page is parsed, before a WebDriver session can
// look at it; tests that drive the program (VELLARA_AUTOMATION=1) may ask for
// a hold with VELLARA_E2E_SPLASH_MS. Zero otherwise.
#pragma once

#include <chrono>

namespace vellara::app {

std::chrono::milliseconds splash_hold();

}  // namespace vellara::app
