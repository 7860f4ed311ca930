#include "platform/os_error.hpp"

#include <array>
#include <cstring>

namespace vellara::platform {

std::string os_error_text(int code) {
    // strerror_r (GNU form) may return a static text instead of filling the buffer.
    std::array<char, 256> buffer{};
    const char* message = strerror_r(code, buffer.data(), buffer.size());
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vellara::platform
