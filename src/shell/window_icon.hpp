// The program's 32 x 32 RGBA icon as PNG bytes, compiled in at build time.
#pragma once

#include <span>

namespace vellara::shell {

std::span<const unsigned char> window_icon_png();

}  // namespace vellara::shell
