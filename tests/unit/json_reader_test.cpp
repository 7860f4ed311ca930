/*
 * Checks how JSON text is turned into a tree of values and how failures are described. A table of
 * broken texts runs through one parameterized test, which compares the kind of each fault and its
 * whole message, line and column included. Two further tests read good texts and look into the
 * tree: kinds, decoded strings, number spellings, member order and byte ranges. The last test
 * reads a record and then hands the same text, along with values from its tree, to the field
 * helpers, whose messages give positions in that text.
 */
#include "json/fields.hpp"
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellara::json {
namespace {

// One row of the table. The description is compared in full, so a change of wording or of position
// breaks the row just as a change of kind does.
struct FaultCase {
    std::string text;
    FaultKind kind;
    std::string description;
};

class JsonReaderFault : public ::testing::TestWithParam<FaultCase> {};

// The position is where the fault becomes certain, which can lie after its cause: the trailing
// comma in [1,] is reported at column 4, the bracket, because only that byte shows that no item
// follows.
TEST_P(JsonReaderFault, DescribesFaultWithItsPosition) {
    const auto& [text, kind, description] = GetParam();
    const auto result = read_document(text);
    // Has to stop the test when the text parses after all, since the lines below read an error
    // that would not exist.
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().describe(), description);
    EXPECT_EQ(result.error().kind, kind) << description;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFault,
    ::testing::Values(
        FaultCase{"", FaultKind::eof, "EOF while parsing a value at line 1 column 0"},
        FaultCase{"get_selectionBounds", FaultKind::syntax, "expected value at line 1 column 1"},
        FaultCase{" \t\r\n", FaultKind::eof, "EOF while parsing a value at line 2 column 0"},
        FaultCase{"{\"a\":1} x", FaultKind::syntax, "trailing characters at line 1 column 9"},
        FaultCase{"[1,]", FaultKind::syntax, "trailing comma at line 1 column 4"},
        FaultCase{"{\"a\":1,}", FaultKind::syntax, "trailing comma at line 1 column 8"},
        FaultCase{"[\n1,\n]", FaultKind::syntax, "trailing comma at line 3 column 1"},
        FaultCase{"{\"a\" 1}", FaultKind::syntax, "expected `:` at line 1 column 6"},
        FaultCase{"{1:2}", FaultKind::syntax, "key must be a string at line 1 column 2"},
        FaultCase{"[1 2]", FaultKind::syntax, "expected `,` or `]` at line 1 column 4"},
        FaultCase{"{\"a\":1 \"b\"}", FaultKind::syntax, "expected `,` or `}` at line 1 column 8"},
        FaultCase{"[", FaultKind::eof, "EOF while parsing a list at line 1 column 1"},
        FaultCase{"[1,", FaultKind::eof, "EOF while parsing a value at line 1 column 3"},
        FaultCase{"{", FaultKind::eof, "EOF while parsing an object at line 1 column 1"},
        FaultCase{"{\"a\"", FaultKind::eof, "EOF while parsing an object at line 1 column 4"},
        FaultCase{"{\"a\":", FaultKind::eof, "EOF while parsing a value at line 1 column 5"},
        FaultCase{"tru", FaultKind::eof, "EOF while parsing a value at line 1 column 3"},
        FaultCase{"trux", FaultKind::syntax, "expected ident at line 1 column 4"},
        FaultCase{"nul1", FaultKind::syntax, "expected ident at line 1 column 4"},
        FaultCase{"01", FaultKind::syntax, "invalid number at line 1 column 2"},
        FaultCase{"-", FaultKind::eof, "EOF while parsing a value at line 1 column 1"},
        FaultCase{"-x", FaultKind::syntax, "invalid number at line 1 column 2"},
        FaultCase{"1.", FaultKind::eof, "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1.e5", FaultKind::syntax, "invalid number at line 1 column 3"},
        FaultCase{"1e+", FaultKind::eof, "EOF while parsing a value at line 1 column 3"},
        FaultCase{"\"abc", FaultKind::eof, "EOF while parsing a string at line 1 column 4"},
        FaultCase{"\"a\\", FaultKind::eof, "EOF while parsing a string at line 1 column 3"},
        FaultCase{"\"a\\x\"", FaultKind::syntax, "invalid escape at line 1 column 4"},
        FaultCase{"\"\\u12g4\"", FaultKind::syntax, "invalid escape at line 1 column 6"},
        FaultCase{"\"\\udc00\"", FaultKind::syntax, "lone trailing surrogate in hex escape at line 1 column 7"},
        FaultCase{"\"\\ud800x\"", FaultKind::syntax, "unexpected end of hex escape at line 1 column 8"},
        FaultCase{"\"\\ud800\\u0041\"", FaultKind::syntax, "lone leading surrogate in hex escape at line 1 column 13"},
        FaultCase{"\"\\ud800", FaultKind::eof, "EOF while parsing a string at line 1 column 7"},
        FaultCase{"\"a\x01\"", FaultKind::syntax,
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"\"a\nb\"", FaultKind::syntax,
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        FaultCase{"\"\xff\"", FaultKind::syntax, "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"\xe4\xb8\"", FaultKind::syntax, "invalid unicode code point at line 1 column 2"},
        FaultCase{"\"\xe4\xb8", FaultKind::eof, "EOF while parsing a string at line 1 column 3"},
        FaultCase{std::string(129, '[') + std::string(129, ']'), FaultKind::syntax,
                  "recursion limit exceeded at line 1 column 129"}));

TEST(JsonReader, DecodesValuesAndKeepsMembersInOrder) {
    // The raw string keeps the backslashes, so the escapes are decoded by the reader and not by
    // the C++ compiler.
    const std::string text = R"({"b": [true, false, null, -0, 1.5e3], "a": "\u00e9\ud83d\ude00\n\/", "b": {}})";
    const auto value = read_document(text);
    ASSERT_TRUE(value.has_value()) << value.error().describe();
    ASSERT_EQ(value->kind, Kind::object);
    ASSERT_EQ(value->members.size(), 3u);  // the repeated key is kept for record readers to refuse
    EXPECT_EQ(value->members[0].key, "b");
    EXPECT_EQ(value->members[1].key, "a");
    EXPECT_EQ(value->members[2].key, "b");
    // The two surrogate escapes must merge into one character: 0x10000 + (0x3D << 10) + 0x200 is
    // U+1F600.
    EXPECT_EQ(value->members[1].value.text, "é😀\n/");
    const auto& items = value->members[0].value.items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].boolean);
    EXPECT_EQ(items[2].kind, Kind::null);
    EXPECT_EQ(items[3].kind, Kind::integer);
    // Numbers keep their spelling from the source; converting this one to an integer would lose
    // the sign.
    EXPECT_EQ(items[3].text, "-0");
    EXPECT_EQ(items[4].kind, Kind::floating);
    EXPECT_EQ(items[4].text, "1.5e3");
    // The range is half open and counts bytes of the original text: here begin is 30 and end is
    // 35.
    EXPECT_EQ(text.substr(items[4].begin, items[4].end - items[4].begin), "1.5e3");
}

TEST(JsonReader, AcceptsDeepestAllowedNestingAndEscapedNul) {
    // Pairs with the last row of the fault table, where 129 open brackets are refused at the
    // 129th.
    const std::string nested = std::string(max_depth, '[') + std::string(max_depth, ']');
    EXPECT_TRUE(read_document(nested).has_value());
    const auto value = read_document(" \"a\\u0000b\" \n");
    ASSERT_TRUE(value.has_value());
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_EQ(value->text, std::string("a\0b", 3));
}

TEST(JsonFields, DescribesRecordFaultsAtTheirValues) {
    const std::string text = R"({"n": 5, "f": 2.5, "s": "q\"", "l": [1], "m": {}, "t": true, "z": null})";
    const auto value = read_document(text);
    ASSERT_TRUE(value.has_value());
    // Runs parallel to the members of the text, one entry per member in the same order. The empty
    // entry marks the one member that is a string and must be accepted. Each column is that of the
    // value's last byte: 2.5 fills columns 15 to 17, so its fault is at 17.
    const std::string expected[] = {
        "invalid type: integer `5`, expected a string at line 1 column 7",
        "invalid type: floating point `2.5`, expected a string at line 1 column 17",
        "",
        "invalid type: sequence, expected a string at line 1 column 39",
        "invalid type: map, expected a string at line 1 column 48",
        "invalid type: boolean `true`, expected a string at line 1 column 59",
        "invalid type: null, expected a string at line 1 column 70",
    };
    for (std::size_t index = 0; index < value->members.size(); ++index) {
        const auto field = string_value(text, value->members[index].value);
        if (expected[index].empty()) {
            // The fallback makes a wrongly refused string fail the comparison instead of reading a
            // value that is not there.
            EXPECT_EQ(field.value_or("?"), "q\"");
        } else {
            ASSERT_FALSE(field.has_value());
            EXPECT_EQ(field.error().describe(), expected[index]);
            EXPECT_EQ(field.error().kind, FaultKind::data);
        }
    }
    // The message alone carries no position, and the decoded string is quoted again, so its inner
    // quote gets its backslash back.
    EXPECT_EQ(invalid_type(text, value->members[2].value, "a number").message,
              "invalid type: string \"q\\\"\", expected a number");
    // A missing field has no value to point at, so the position is the closing brace of the
    // object, column 71.
    EXPECT_EQ(missing_field(text, *value, "data").describe(), "missing field `data` at line 1 column 71");
    // Points at the closing quote of the key, column 4, and not at the value.
    EXPECT_EQ(duplicate_field(text, value->members[0]).describe(), "duplicate field `n` at line 1 column 4");
}

}  // namespace
}  // namespace vellara::json
