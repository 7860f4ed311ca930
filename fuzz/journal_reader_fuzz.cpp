// Fuzz target over the journal reader: any bytes given as the journal's
// text. Besides crashes and undefined behaviour it checks what the journal
// relies on:
// - a text that reads is written back in the file format and reads again to
//   the same records (so a save or removal never changes a kept record);
// - the written text is compact (no blank or line break outside strings is
//   possible, as every record is written from fixed pieces) and valid UTF-8;
// - every refusal ends with its line and column.
#include "journal/journal_format.hpp"
#include "json/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace vellara;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool is_valid_utf8(std::string_view text) { return json::decode_utf8_lossy(text) == text; }

bool ends_with_position(const std::string& description) {
    const std::size_t line = description.rfind(" at line ");
    return line != std::string::npos && description.find(" column ", line) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = journal::read_journal_text(text);
    if (!records) {
        require(ends_with_position(records.error().describe()), "a refusal names its position");
        return 0;
    }
    const std::string written = journal::write_journal_text(*records);
    require(written.find('\n') == std::string::npos, "the written journal has no line break");
    require(is_valid_utf8(written), "the written journal is valid UTF-8");
    auto again = journal::read_journal_text(written);
    require(again.has_value(), "the written journal reads back");
    require(*again == *records, "the written journal reads back to the same records");
    require(journal::write_journal_text(*again) == written, "writing is stable");
    return 0;
}
