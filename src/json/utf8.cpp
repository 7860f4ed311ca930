/*
 * Splits a byte string into UTF-8 sequences, one step at a time. A step looks up what the first
 * byte permits, checks the bytes after it, and returns a status with the number of bytes to move
 * on. That number is at least 1, so the validity check and the lossy decoder, both plain loops
 * over the step, always advance.
 */
#include "json/utf8.hpp"

namespace vellara::json {
namespace {

// The allowed range of a sequence's second byte depends on its first byte
// (this excludes overlong forms, surrogates and code points past U+10FFFF);
// every later byte is a plain continuation byte 0x80-0xBF.
struct LeadRule {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Has to stand before the wider range below, which also contains 0xED: there ED A0 80, the
    // surrogate U+D800, would pass.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    // Continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot start a sequence; length 0 marks
    // them.
    return {0, 0, 0};
}

}  // namespace

Utf8Step utf8_step(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return {Utf8Status::valid, 1};
    }
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 0) {
        return {Utf8Status::invalid, 1};
    }
    for (std::size_t index = 1; index < rule.length; ++index) {
        if (at + index >= bytes.size()) {
            return {Utf8Status::truncated, index};
        }
        const auto byte = static_cast<unsigned char>(bytes[at + index]);
        const unsigned char low = index == 1 ? rule.second_low : 0x80;
        const unsigned char high = index == 1 ? rule.second_high : 0xBF;
        if (byte < low || byte > high) {
            // The offending byte is not counted, so the next step examines it as a possible start:
            // E2 41 gives length 1, and the 'A' survives lossy decoding.
            return {Utf8Status::invalid, index};
        }
    }
    return {Utf8Status::valid, rule.length};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.status != Utf8Status::valid) {
            return false;
        }
        at += step.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.status == Utf8Status::valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            // These three bytes can replace a single one, so the result may outgrow the reserved
            // size.
            out.append("\xEF\xBF\xBD");
        }
        at += step.length;
    }
    return out;
}

}  // namespace vellara::json
