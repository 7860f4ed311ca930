// Lines the editor link prints on standard error.
#pragma once

#include <string_view>

namespace vellara::link {

// Writes the text and a line break in one piece, so that lines printed by
// tasks on different threads never interleave.
void print_error_line(std::string_view text);

}  // namespace vellara::link
