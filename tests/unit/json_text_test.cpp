/*
 * Checks the two text helpers with tables of input and exact output: one turns arbitrary bytes
 * into valid UTF-8, the other renders text in double quotes with escapes.
 */
#include "json/quoted.hpp"
#include "json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vellara::json {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

TEST(JsonUtf8, ReplacesEachInvalidSequenceByOneReplacementCharacter) {
    // A cut but so far valid sequence counts as one error, while bytes that can never start or
    // continue one count singly: ED cannot be followed by A0, so that row gives three
    // replacements. One literal is split before its A because a hex escape would swallow it as
    // another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"中文 é 😀", "中文 é 😀"},
        {"a\x80z", "a" + replacement + "z"},  // lone continuation byte
        {"a\xE4\xB8", "a" + replacement},     // cut at the end
        {"\xE4\xB8"
         "A",
         replacement + "A"},                                                          // cut before an ASCII byte
        {"\xC0\xAF", replacement + replacement},                                      // overlong form
        {"\xED\xA0\x80", replacement + replacement + replacement},                    // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
        {"\xF0\x9F\x98", replacement},                                                // cut four-byte sequence
        {"\xFF\xFE", replacement + replacement},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_utf8_lossy(bytes), text) << ::testing::PrintToString(bytes);
    }
}

TEST(JsonQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    // NUL has a short form; other control characters, including U+0085, are written as hex in
    // braces.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\0\x1b\x7f", 3), "\"\\0\\u{1b}\\u{7f}\""},
        {"\xC2\x85 中 '", "\"\\u{85} 中 '\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(quote_text(text), quoted);
    }
}

}  // namespace
}  // namespace vellara::json
