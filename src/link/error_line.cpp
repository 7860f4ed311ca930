#include "link/error_line.hpp"

#include <cstdio>
#include <string>

namespace vellara::link {

void print_error_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    // A line that cannot be written has nowhere else to go.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
    static_cast<void>(std::fflush(stderr));
}

}  // namespace vellara::link
