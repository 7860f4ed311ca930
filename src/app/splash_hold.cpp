/*
 * Turns two environment variables into a splash delay, read afresh on each call.
 */
#include "app/splash_hold.hpp"

#include <cstdlib>
#include <string_view>

namespace vellara::app {

std::chrono::milliseconds splash_hold() {
    const char* automation = std::getenv("VELLARA_AUTOMATION");
    const char* hold = std::getenv("VELLARA_E2E_SPLASH_MS");
    if (automation == nullptr || std::string_view(automation) != "1" || hold == nullptr) {
        return std::chrono::milliseconds(0);
    }
    // Text with no leading number gives 0, so no hold; "1500ms" gives 1500.
    return std::chrono::milliseconds(std::strtoul(hold, nullptr, 10));
}

}  // namespace vellara::app
