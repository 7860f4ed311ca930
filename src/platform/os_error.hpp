// Operating-system error texts in one form everywhere: the system's own
// message, then " (os error N)".
#pragma once

#include <string>

namespace vellara::platform {

std::string os_error_text(int code);

}  // namespace vellara::platform
