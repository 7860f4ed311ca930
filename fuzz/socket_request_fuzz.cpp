// Fuzz target over the handling of one socket request: the UTF-8 decoding,
// the query/post split, the strict JSON reader, the `SocketMessage` reader
// and the store's answers. Besides crashes and undefined behaviour it checks
// what the server relies on:
// - the value scanner calls a request unfinished exactly when the reader
//   finds it cut off, and how the bytes are split between reads does not
//   change its verdict (so a post is never read on in vain or cut early);
// - decoded texts and read messages are valid UTF-8 (they go into JSON
//   events) and every refusal ends with its line and column.
#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/value_scanner.hpp"
#include "link/data_type.hpp"
#include "link/socket_message_reader.hpp"
#include "link/socket_request.hpp"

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

void check_request(std::string_view bytes) {
    const std::string text = json::decode_utf8_lossy(bytes);
    require(is_valid_utf8(text), "decoded request is valid UTF-8");

    link::StoredMessages store{{link::DataType::addimage, {"addimage", "{\"url\":\"/a.png\"}"}}};
    if (link::is_query(text)) {
        const auto outcome = link::answer_query(store, link::query_kind(text));
        require(is_valid_utf8(outcome.reply), "query reply is valid UTF-8");
        return;
    }
    const auto message = link::read_socket_message(text);
    if (!message) {
        require(ends_with_position(message.error().describe()), "refusal ends with its position");
        require(link::refuse_unreadable(message.error()).reply.starts_with("无效的数据格式: "), "format reply");
        return;
    }
    require(is_valid_utf8(message->type_) && is_valid_utf8(message->data), "message texts are valid UTF-8");
    (void)link::to_json_value(*message).dump();  // throws on invalid UTF-8
    (void)link::debug_form(*message);
    const auto outcome = link::store_post(store, *message);
    require(outcome.reply == "数据已存储" ? !outcome.printed.has_value()
                                          : outcome.reply == "无效的数据类型，无法存储: " + message->type_,
            "post outcome");
}

void check_scanner(std::string_view bytes, std::size_t split) {
    json::ValueScanner whole;
    const auto verdict = whole.feed(bytes);
    const auto document = json::read_document(json::decode_utf8_lossy(bytes));
    const bool cut_off = !document && document.error().kind == json::FaultKind::eof;
    require((verdict == json::ValueScanner::Verdict::unfinished) == cut_off, "scanner agrees with the reader");

    json::ValueScanner pieces;
    pieces.feed(bytes.substr(0, split));
    require(pieces.feed(bytes.substr(split)) == verdict, "split does not change the verdict");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_request(bytes);
    check_scanner(bytes, size == 0 ? 0 : data[size - 1] % (size + 1));
    // The reader on raw bytes, as a file reader uses it: faults, no crash.
    (void)json::read_document(bytes);
    return 0;
}
