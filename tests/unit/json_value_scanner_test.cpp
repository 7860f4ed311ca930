#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/value_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellara::json {
namespace {

using Verdict = ValueScanner::Verdict;

Verdict scan(std::string_view bytes) {
    ValueScanner scanner;
    return scanner.feed(bytes);
}

// Whether the reader, on the same text, reports a fault at its end: exactly
// then more bytes could still complete it.
bool reader_sees_unfinished(std::string_view bytes) {
    const auto result = read_document(decode_utf8_lossy(bytes));
    return !result && result.error().kind == FaultKind::eof;
}

TEST(JsonValueScanner, TellsWhetherMoreBytesCanCompleteTheValue) {
    const std::pair<std::string, Verdict> cases[] = {
        {"", Verdict::unfinished},
        {" \n", Verdict::unfinished},
        {"{", Verdict::unfinished},
        {R"({"type_":"a","data":"b"})", Verdict::complete},
        {R"({"type_":"a"}{"ty)", Verdict::complete},  // what follows the value is the reader's to refuse
        {"get_", Verdict::invalid},
        {"12", Verdict::complete},
        {"[12", Verdict::unfinished},
        {"\"ab", Verdict::unfinished},
        {"\"a\\", Verdict::unfinished},
        {"\"\\ud800", Verdict::unfinished},
        {"\"\\ud800x", Verdict::invalid},
        {"\"\\udc00", Verdict::invalid},
        {"tru", Verdict::unfinished},
        {"trux", Verdict::invalid},
        {"[1,]", Verdict::invalid},
        {"{\"a\":1,}", Verdict::invalid},
        {"01", Verdict::invalid},
        {"-", Verdict::unfinished},
        {"1e", Verdict::unfinished},
        {"{\"a\" x", Verdict::invalid},
        {"\"a\x01", Verdict::invalid},
        {"[\"\xE4\xB8", Verdict::unfinished},  // a character cut between two reads
        {std::string(129, '['), Verdict::invalid},
    };
    for (const auto& [bytes, verdict] : cases) {
        EXPECT_EQ(scan(bytes), verdict) << ::testing::PrintToString(bytes);
        EXPECT_EQ(reader_sees_unfinished(bytes), verdict == Verdict::unfinished)
            << "reader: " << ::testing::PrintToString(bytes);
    }
}

// Every prefix of these texts, fed whole and in two pieces split anywhere,
// is unfinished exactly when the reader finds it cut off, and the split
// never changes the verdict.
TEST(JsonValueScanner, AgreesWithTheReaderOnEveryPrefixAndSplit) {
    const std::vector<std::string> texts = {
        R"({"type_":"selectionBounds","data":"{\"x\":1,\"y\":[2,3.5e-1]}"})",
        R"( ["addImage" , "2000"] )",
        R"({"data":"\u4e2d\ud83d\ude00\n","type_":"addimage","more":[true,false,null,-0.5E+2,{}]})",
        "{\"type_\":\"saveImagePath\",\"data\":\"/tmp/\xE4\xB8\xAD\xFF.png\"}",
        R"({"a":01})",
        R"([1,2,]x)",
        R"("\ud800\u0041")",
        R"({"k" : "v" , })",
        "-12.50e+3 ",
    };
    for (const auto& text : texts) {
        for (std::size_t end = 0; end <= text.size(); ++end) {
            const std::string_view prefix(text.data(), end);
            const Verdict expected = scan(prefix);
            ASSERT_EQ(expected == Verdict::unfinished, reader_sees_unfinished(prefix))
                << ::testing::PrintToString(std::string(prefix));
            for (std::size_t split = 0; split <= end; ++split) {
                ValueScanner scanner;
                scanner.feed(prefix.substr(0, split));
                ASSERT_EQ(scanner.feed(prefix.substr(split)), expected)
                    << ::testing::PrintToString(std::string(prefix)) << " split at " << split;
            }
        }
    }
}

}  // namespace
}  // namespace vellara::json
