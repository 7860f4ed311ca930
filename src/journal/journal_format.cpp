/*
 * Turns journal records into JSON text and back. Writing builds the text in one pass over the
 * records. Reading first parses the whole text into a tree of json::Value, then turns each element
 * into a record through from_object or from_array, depending on its kind. The text travels along
 * with the values because they carry only byte offsets, and a fault needs the text to become a
 * line and column. The first fault ends the reading and drops the records gathered so far.
 */
#include "journal/journal_format.hpp"

#include "json/fields.hpp"
#include "json/reader.hpp"

#include <charconv>
#include <optional>
#include <utility>

namespace vellara::journal {
namespace {

// These two appear in messages after "expected", so changing them changes what a reader of the
// error sees, e.g. "invalid type: null, expected struct FailedRequest".
constexpr std::string_view record_name = "struct FailedRequest";
constexpr std::string_view record_pair = "struct FailedRequest with 2 elements";

// Quotes, backslashes and control characters escaped; every other byte,
// non-ASCII too, written as it is.
void append_string(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Plain char may be signed; without the cast, bytes from 0x80 up would compare as
                // negative and be escaped one by one, breaking UTF-8 text.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex.at((c >> 4) & 0xF));
                    out.push_back(hex.at(c & 0xF));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Works on the number's digits as they stood in the text, so values near 2^64-1 keep every digit,
// which a detour through double would not.
std::expected<std::uint64_t, json::Error> timestamp_value(std::string_view text, const json::Value& value) {
    if (value.kind != json::Kind::integer) {
        return std::unexpected(json::invalid_type(text, value, "u64"));
    }
    std::string_view digits = value.text;
    // from_chars takes no minus sign for an unsigned type, so the sign is cut off here and judged
    // after the conversion.
    const bool negative = digits.starts_with('-');
    if (negative) {
        digits.remove_prefix(1);
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // "-0" is zero; any other negative number, or one past 2^64-1, is refused.
    if (error != std::errc() || end != digits.data() + digits.size() || (negative && number != 0)) {
        return std::unexpected(json::error_at(text, value.end, json::FaultKind::data,
                                              "invalid value: integer `" + value.text + "`, expected u64"));
    }
    return number;
}

// Fields are checked in the order written, so the first fault in the text is
// the one reported.
std::expected<FailedRequest, json::Error> from_object(std::string_view text, const json::Value& object) {
    std::optional<std::string> params;
    std::optional<std::uint64_t> timestamp;
    // A member with any other key matches neither branch and is ignored. Its value has still been
    // parsed, so broken JSON inside it has already rejected the text.
    for (const json::Member& member : object.members) {
        if (member.key == "params") {
            // Tested before the value is looked at: a second `params` is reported as a duplicate
            // even if its value has the wrong type.
            if (params) {
                return std::unexpected(json::duplicate_field(text, member));
            }
            auto value = json::string_value(text, member.value);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            params = std::move(*value);
        } else if (member.key == "timestamp") {
            if (timestamp) {
                return std::unexpected(json::duplicate_field(text, member));
            }
            auto value = timestamp_value(text, member.value);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            timestamp = *value;
        }
    }
    // Only after all members are seen can a field be called missing. An empty object reports
    // `params`, as it is tested first.
    if (!params) {
        return std::unexpected(json::missing_field(text, object, "params"));
    }
    if (!timestamp) {
        return std::unexpected(json::missing_field(text, object, "timestamp"));
    }
    return FailedRequest{std::move(*params), *timestamp};
}

// The length is tested in stages so that faults come in text order: [5] fails on the type of its
// first element, ["a"] with invalid length 1, and ["a",1,2] with invalid length 3 once both fields
// have been read.
std::expected<FailedRequest, json::Error> from_array(std::string_view text, const json::Value& array) {
    if (array.items.empty()) {
        return std::unexpected(json::invalid_length(text, array, 0, record_pair));
    }
    auto params = json::string_value(text, array.items[0]);
    if (!params) {
        return std::unexpected(std::move(params.error()));
    }
    if (array.items.size() < 2) {
        return std::unexpected(json::invalid_length(text, array, 1, record_pair));
    }
    auto timestamp = timestamp_value(text, array.items[1]);
    if (!timestamp) {
        return std::unexpected(std::move(timestamp.error()));
    }
    if (array.items.size() != 2) {
        return std::unexpected(json::invalid_length(text, array, array.items.size(), record_pair));
    }
    return FailedRequest{std::move(*params), *timestamp};
}

}  // namespace

std::string write_journal_text(std::span<const FailedRequest> records) {
    std::string out = "[";
    for (const FailedRequest& record : records) {
        // `out` starts as "[", so a size above 1 means that a record has been written and a comma
        // must come first.
        if (out.size() > 1) {
            out.push_back(',');
        }
        out += "{\"params\":";
        append_string(out, record.params);
        out += ",\"timestamp\":";
        out += std::to_string(record.timestamp);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

std::expected<std::vector<FailedRequest>, json::Error> read_journal_text(std::string_view text) {
    auto document = json::read_document(text);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    if (document->kind != json::Kind::array) {
        return std::unexpected(json::invalid_type(text, *document, "a sequence"));
    }
    std::vector<FailedRequest> records;
    records.reserve(document->items.size());
    for (const json::Value& item : document->items) {
        // Starts out holding a default record; each branch of the switch replaces it with a real
        // record or a fault.
        std::expected<FailedRequest, json::Error> record;
        switch (item.kind) {
            case json::Kind::object:
                record = from_object(text, item);
                break;
            case json::Kind::array:
                record = from_array(text, item);
                break;
            default:
                record = std::unexpected(json::invalid_type(text, item, record_name));
        }
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace vellara::journal
