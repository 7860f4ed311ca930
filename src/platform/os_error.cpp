#include "platform/os_error.hpp"

#include <cstring>

namespace vellara::platform {

std::string os_error_text(int code) {
    // strerror_r (GNU form) may return a static text instead of filling the buffer.
    char buffer[256] = {};
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vellara::platform
