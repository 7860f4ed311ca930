// Lines the link prints on standard output, and the wording of I/O errors
// in them.
#pragma once

#include <asio/error_code.hpp>
#include <string>
#include <string_view>

namespace vellara::link {

// Writes the text and a line break in one piece, so that lines printed by
// tasks on different threads never interleave, and flushes them.
void print_line(std::string_view text);

// The same without the flush, for a caller that prints many lines in a row
// and calls `flush_printed` when it pauses; lines of both kinds keep their
// order, since they share the one output buffer.
void print_line_buffered(std::string_view text);
void flush_printed();

// The system's message, then " (os error N)" for an operating-system error.
std::string describe_io_error(const asio::error_code& error);

}  // namespace vellara::link
