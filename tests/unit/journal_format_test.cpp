/*
 * Pins down the journal's text form in both directions. The writer must give one compact spelling,
 * with the keys in a fixed order, and its output is read back to prove that nothing is lost. The
 * reader is looser, taking objects with extra keys, two-element arrays and free spacing, but a
 * single bad record makes it refuse the whole text, with a message that names the line and column.
 */
#include "journal/journal_format.hpp"

#include <gtest/gtest.h>

using vellara::journal::FailedRequest;
using vellara::journal::read_journal_text;
using vellara::journal::write_journal_text;

// Compares the exact text first and then reads it back, so a matching mistake in writer and reader
// cannot cancel out.
TEST(JournalFormat, WritesCompactRecordsWithTheListedEscapes) {
    struct Case {
        std::vector<FailedRequest> records;
        std::string text;
    };
    // Control characters below 0x20 are escaped, with the short form where JSON has one; 0x7f, the
    // slash and non-ASCII text stay as they are. The explicit lengths keep the NUL inside the
    // string. 18446744073709551615 is the largest 64-bit stamp.
    const Case cases[] = {
        {{}, "[]"},
        {{{"hello", 1700000000}}, R"([{"params":"hello","timestamp":1700000000}])"},
        {{{"a", 1}, {"b", 18446744073709551615ULL}},
         R"([{"params":"a","timestamp":1},{"params":"b","timestamp":18446744073709551615}])"},
        {{{"q\"b\\", 0}}, R"([{"params":"q\"b\\","timestamp":0}])"},
        {{{"\b\f\n\r\t", 0}}, R"([{"params":"\b\f\n\r\t","timestamp":0}])"},
        {{{std::string("\x01\x1f\x7f", 3), 0}}, "[{\"params\":\"\\u0001\\u001f\x7f\",\"timestamp\":0}]"},
        {{{std::string("nul\0end", 7), 0}}, R"([{"params":"nul\u0000end","timestamp":0}])"},
        {{{"日志 / é", 0}}, R"([{"params":"日志 / é","timestamp":0}])"},
    };
    for (const Case& c : cases) {
        const std::string text = write_journal_text(c.records);
        EXPECT_EQ(text, c.text);
        auto back = read_journal_text(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().describe();
        EXPECT_EQ(*back, c.records) << text;
    }
}

TEST(JournalFormat, ReadsObjectAndPairRecordsInAnyLayout) {
    struct Case {
        std::string text;
        std::vector<FailedRequest> records;
    };
    const Case cases[] = {
        {" \t\r\n[]\n", {}},
        {R"([{"timestamp":5,"params":"a"}])", {{"a", 5}}},
        {R"([{"params":"a","x":{"deep":[1,2]},"timestamp":5}])", {{"a", 5}}},
        {R"([["text", 5]])", {{"text", 5}}},
        {R"([["a",1],{"params":"b","timestamp":2}])", {{"a", 1}, {"b", 2}}},
        {R"([{"params":"a\u00e9\ud83d\ude00","timestamp":18446744073709551615}])",
         {{"a\xc3\xa9\xf0\x9f\x98\x80", 18446744073709551615ULL}}},
        {R"([{"params":"z","timestamp":-0}])", {{"z", 0}}},
    };
    for (const Case& c : cases) {
        auto records = read_journal_text(c.text);
        ASSERT_TRUE(records.has_value()) << c.text << ": " << records.error().describe();
        EXPECT_EQ(*records, c.records) << c.text;
    }
}

TEST(JournalFormat, RefusesTheWholeTextWithThePositionOfTheFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
        {"[5]", "invalid type: integer `5`, expected struct FailedRequest at line 1 column 2"},
        {R"([{"params":"a","timestamp":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 29"},
        {R"([{"params":"a","timestamp":18446744073709551616}])",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 47"},
        {R"([{"params":"a","timestamp":5.0}])", "invalid type: floating point `5.0`, expected u64 at line 1 column 30"},
        {R"([{"params":"a","timestamp":"5"}])", "invalid type: string \"5\", expected u64 at line 1 column 30"},
        {R"([{"params":5,"timestamp":5}])", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"([{"params":"a"}])", "missing field `timestamp` at line 1 column 15"},
        {R"([{"timestamp":1}])", "missing field `params` at line 1 column 16"},
        {R"([{"params":"a","params":"b","timestamp":1}])", "duplicate field `params` at line 1 column 23"},
        {R"([{"params":"a","timestamp":1,"timestamp":1}])", "duplicate field `timestamp` at line 1 column 40"},
        {R"([["a"]])", "invalid length 1, expected struct FailedRequest with 2 elements at line 1 column 6"},
        {R"([["a",1,2]])", "invalid length 3, expected struct FailedRequest with 2 elements at line 1 column 10"},
        {"[{\"params\":\"a\",\n\"timestamp\":-1}]", "invalid value: integer `-1`, expected u64 at line 2 column 14"},
    };
    for (const Case& c : cases) {
        auto records = read_journal_text(c.text);
        // Must stop here on success, because error() may be read just when there is no value.
        ASSERT_FALSE(records.has_value()) << c.text;
        EXPECT_EQ(records.error().describe(), c.error) << c.text;
    }
}
