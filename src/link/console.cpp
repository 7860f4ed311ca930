/*
 * Prints whole lines through the C library's stdout buffer, with the flush as a separate step, and
 * words asio errors for such lines.
 */
#include "link/console.hpp"

#include <cstdio>

namespace vellara::link {

void print_line_buffered(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    // A line that cannot be written has nowhere else to go.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stdout));
}

void flush_printed() { static_cast<void>(std::fflush(stdout)); }

void print_line(std::string_view text) {
    print_line_buffered(text);
    flush_printed();
}

std::string describe_io_error(const asio::error_code& error) {
    // Other categories, such as asio's own end-of-file error, have no operating-system number to
    // show.
    if (error.category() == asio::system_category()) {
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    }
    return error.message();
}

}  // namespace vellara::link
