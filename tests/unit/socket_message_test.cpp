/*
 * Checks how a posted text becomes a `SocketMessage`, how a type name becomes a `DataType`, and
 * how both turn back into text. The two table tests run each row through a parser and compare
 * either the parsed value or the exact error text, column included. The last test starts from a
 * message and pins its debug form and its JSON. The tests share no state.
 */
#include "link/socket_message.hpp"
#include "link/data_type.hpp"
#include "link/socket_message_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace vellara::link {
namespace {

// One row of the reader's table. `message` decides which branch the loop takes, so `fault` is
// compared only when `message` is empty.
struct ReadCase {
    std::string text;
    std::optional<SocketMessage> message;  // none: refused with `fault`
    std::string fault;
};

TEST(SocketMessageReader, AcceptsBothFormsAndRefusesEverythingElse) {
    // Columns count from 1 and point at the last character read. In the row with two `type_` keys,
    // the second key fills columns 14 to 20, so the fault is reported at 20, its closing quote. A
    // missing field is noticed only at the closing brace, column 12 for `{"data":"c"}`.
    const ReadCase cases[] = {
        {R"({"type_":"selectionBounds","data":"1,2,3,4"})", SocketMessage{"selectionBounds", "1,2,3,4"}, ""},
        {R"( {"data":"d","type_":"t"} )", SocketMessage{"t", "d"}, ""},
        {R"({"type_":"t","extra":{"deep":[1,{"type_":5}]},"data":"d","type_2":null})", SocketMessage{"t", "d"}, ""},
        {R"(["addImage","2000"])", SocketMessage{"addImage", "2000"}, ""},
        {R"({"type_":"","data":""})", SocketMessage{"", ""}, ""},
        {R"({"type_":"a\"b","data":"\u4e2d\\"})", SocketMessage{"a\"b", "中\\"}, ""},
        {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
        {R"({"type_":"a","type_":"b","data":"c"})", std::nullopt, "duplicate field `type_` at line 1 column 20"},
        {R"({"data":"c","data":"d","type_":"t"})", std::nullopt, "duplicate field `data` at line 1 column 18"},
        {R"({"data":"c"})", std::nullopt, "missing field `type_` at line 1 column 12"},
        {R"({"type_":"t"})", std::nullopt, "missing field `data` at line 1 column 13"},
        {R"({"type_":"t","data":5})", std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 21"},
        {R"(["t"])", std::nullopt,
         "invalid length 1, expected struct SocketMessage with 2 elements at line 1 column 5"},
        {R"([])", std::nullopt, "invalid length 0, expected struct SocketMessage with 2 elements at line 1 column 2"},
        {R"(["t","d","e"])", std::nullopt,
         "invalid length 3, expected struct SocketMessage with 2 elements at line 1 column 13"},
        {R"([1,"d"])", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"("t")", std::nullopt, "invalid type: string \"t\", expected struct SocketMessage at line 1 column 3"},
        {"null", std::nullopt, "invalid type: null, expected struct SocketMessage at line 1 column 4"},
        {R"({"type_":"t","data":"d"} {})", std::nullopt, "trailing characters at line 1 column 26"},
    };
    for (const auto& [text, message, fault] : cases) {
        const auto result = read_socket_message(text);
        if (message) {
            // ASSERT leaves the test here on a refusal, so the dereference below never touches an
            // empty result; the rows after it are then not run.
            ASSERT_TRUE(result.has_value()) << text << ": " << result.error().describe();
            EXPECT_EQ(*result, *message) << text;
        } else {
            ASSERT_FALSE(result.has_value()) << text;
            EXPECT_EQ(result.error().describe(), fault) << text;
        }
    }
}

TEST(DataTypeParsing, IgnoresLetterCaseButTrimsNothing) {
    const std::pair<std::string, std::optional<DataType>> cases[] = {
        {"selectionBounds", DataType::selectionBounds},
        {"selectionbounds", DataType::selectionBounds},
        {"SELECTIONBOUNDS", DataType::selectionBounds},
        {"addImage", DataType::addimage},
        {"ADDIMAGE", DataType::addimage},
        {"saveimagepath", DataType::saveImagePath},
        {"addimage\n", std::nullopt},
        {" addimage", std::nullopt},
        {"", std::nullopt},
        {"layerInfo", std::nullopt},
        {"addİmage", std::nullopt},  // lower-cases to a dotted i, not to "i"
    };
    for (const auto& [text, type] : cases) {
        const auto parsed = parse_data_type(text);
        if (type) {
            // A refused name turns into `DataType{99}`, so it shows up as a mismatch with the
            // row's enumerator instead of reading a value that is not there.
            EXPECT_EQ(parsed.value_or(DataType{99}), *type) << text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << text;
            // The error repeats the input untouched, so "addimage\n" keeps its line end in the
            // message.
            EXPECT_EQ(parsed.error(), "Unknown DataType: " + text);
        }
    }
    EXPECT_EQ(data_type_name(DataType::selectionBounds), "selectionBounds");
    // The spelling that was parsed is not kept: "addImage" and "ADDIMAGE" both come back as
    // "addimage".
    EXPECT_EQ(data_type_name(DataType::addimage), "addimage");
    EXPECT_EQ(data_type_name(DataType::saveImagePath), "saveImagePath");
}

TEST(SocketMessageForms, DebugFormEscapesAndJsonKeepsKeyOrder) {
    // The expected text is a raw string, so its `\n` is a backslash and a letter: the debug form
    // must escape the real line end, the quotes and the backslash.
    EXPECT_EQ(debug_form({"layerInfo", "{\"w\":1}\n\\"}),
              R"(SocketMessage { type_: "layerInfo", data: "{\"w\":1}\n\\" })");
    EXPECT_EQ(to_json_value({"t", "d"}).dump(), R"({"type_":"t","data":"d"})");
}

}  // namespace
}  // namespace vellara::link
