// Taking command arguments from the page's JSON argument object. Argument
// objects are parsed from JSON text so that numbers keep the kind the page
// wrote (5 is an integer, 5.0 and 1e3 are floating point).
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vellara::commands::ArgReader;
using vellara::commands::describe_value;

// Names which of the reader's four take methods a table row exercises, so one loop can drive them
// all. take() turns a kind into the call and empty_value() into the result a refused call must
// give. A new kind therefore needs a branch in both functions.
enum class Kind { text, i32, flag, texts };

// Calls the typed method for the kind and wraps its result as JSON, so results of four different
// C++ types can be compared in the same way. The reader keeps any refusal to itself, so the caller
// has to look at reader.error() after this call, not before it.
json take(ArgReader& reader, Kind kind, const char* key) {
    switch (kind) {
        case Kind::text:
            return reader.text(key);
        case Kind::i32:
            return reader.i32(key);
        case Kind::flag:
            return reader.flag(key);
        case Kind::texts:
            return reader.texts(key);
    }
    // Reached only by a value without a branch above. Nothing is taken then and the reader records
    // no error, so a row that expects a rejection fails at its error check.
    return nullptr;
}

// The value a refused take must return. The JSON type counts as well as the content: the empty
// text, 0, false and the empty list are four different values here, and none of them equals null.
json empty_value(Kind kind) {
    switch (kind) {
        case Kind::text:
            return "";
        case Kind::i32:
            return 0;
        case Kind::flag:
            return false;
        case Kind::texts:
            return json::array();
    }
    return nullptr;
}

// One call on a fresh reader and its expected result. Exactly one of value and rejection is set in
// each row; the test chooses its branch by rejection alone and parses value only when rejection is
// null, so an accepted row must give a value.
struct TakeCase {
    const char* command;
    const char* args;  // JSON text of the argument object
    Kind kind;
    const char* key;
    // Being JSON text, an expected string carries its own quotes: an accepted empty string is
    // written as two quote characters, not as an empty C string.
    const char* value;      // JSON text of the taken value, or nullptr when refused
    const char* rejection;  // the whole rejection text, or nullptr when accepted
};

// The wording separates two refusals of a number: 2147483648 is an integer outside the range and
// gives "invalid value", while 5.0 is the wrong kind and gives "invalid type", although it is a
// whole number. For lists, a bad element is reported by itself: ["a",5] complains about integer 5
// and expects a string, whereas a plain "a" in place of the list expects a sequence.
const TakeCase take_cases[] = {
    // text
    {"execute_jsx", R"({"pspath":"C:/PS/Photoshop.exe"})", Kind::text, "pspath", R"("C:/PS/Photoshop.exe")", nullptr},
    {"execute_jsx", R"({"pspath":""})", Kind::text, "pspath", R"("")", nullptr},
    {"open_new_window", R"({"title":"新窗口"})", Kind::text, "title", R"("新窗口")", nullptr},
    {"execute_jsx", R"({"pspath":null})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: invalid type: null, expected a string"},
    {"execute_jsx", R"({"pspath":true})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: invalid type: boolean `true`, expected a string"},
    {"execute_jsx", R"({"pspath":5})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: invalid type: integer `5`, expected a string"},
    {"execute_jsx", R"({"pspath":["a"]})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: invalid type: sequence, expected a string"},
    {"execute_jsx", R"({"pspath":{"a":1}})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: invalid type: map, expected a string"},
    {"execute_jsx", R"({})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: command execute_jsx missing required key pspath"},
    // Keys match exactly, letter case included.
    {"execute_jsx", R"({"PSPath":"p"})", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: command execute_jsx missing required key pspath"},
    // Keys the command does not take are ignored.
    {"execute_jsx", R"({"app":1,"state":null,"other":[1],"pspath":"p"})", Kind::text, "pspath", R"("p")", nullptr},

    // i32
    {"draw_image", R"({"x":-5})", Kind::i32, "x", "-5", nullptr},
    {"draw_image", R"({"x":0})", Kind::i32, "x", "0", nullptr},
    {"draw_image", R"({"x":2147483647})", Kind::i32, "x", "2147483647", nullptr},
    {"draw_image", R"({"x":-2147483648})", Kind::i32, "x", "-2147483648", nullptr},
    {"draw_image", R"({"x":2147483648})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid value: integer `2147483648`, expected i32"},
    {"draw_image", R"({"x":-2147483649})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid value: integer `-2147483649`, expected i32"},
    {"draw_image", R"({"x":18446744073709551615})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid value: integer `18446744073709551615`, expected i32"},
    {"draw_image", R"({"x":10.5})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid type: floating point `10.5`, expected i32"},
    {"draw_image", R"({"x":5.0})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid type: floating point `5.0`, expected i32"},
    {"draw_image", R"({"x":1e3})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid type: floating point `1000.0`, expected i32"},
    {"draw_image", R"({"x":"5"})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid type: string \"5\", expected i32"},
    {"draw_image", R"({"x":null})", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: invalid type: null, expected i32"},

    // flag
    {"close_all_windows", R"({"excludeMain":true})", Kind::flag, "excludeMain", "true", nullptr},
    {"close_all_windows", R"({"excludeMain":false})", Kind::flag, "excludeMain", "false", nullptr},
    {"close_all_windows", R"({"excludeMain":1})", Kind::flag, "excludeMain", nullptr,
     "invalid args `excludeMain` for command `close_all_windows`: invalid type: integer `1`, expected a boolean"},
    {"close_all_windows", R"({"excludeMain":"false"})", Kind::flag, "excludeMain", nullptr,
     "invalid args `excludeMain` for command `close_all_windows`: invalid type: string \"false\", expected a boolean"},
    {"close_all_windows", R"({"excludeMain":null})", Kind::flag, "excludeMain", nullptr,
     "invalid args `excludeMain` for command `close_all_windows`: invalid type: null, expected a boolean"},

    // list of texts
    {"save_change_image", R"({"urls":["b","a",""]})", Kind::texts, "urls", R"(["b","a",""])", nullptr},
    {"save_change_image", R"({"urls":[]})", Kind::texts, "urls", "[]", nullptr},
    {"save_change_image", R"({"urls":["a",5]})", Kind::texts, "urls", nullptr,
     "invalid args `urls` for command `save_change_image`: invalid type: integer `5`, expected a string"},
    {"save_change_image", R"({"urls":[null,"a"]})", Kind::texts, "urls", nullptr,
     "invalid args `urls` for command `save_change_image`: invalid type: null, expected a string"},
    {"save_change_image", R"({"urls":[["a"]]})", Kind::texts, "urls", nullptr,
     "invalid args `urls` for command `save_change_image`: invalid type: sequence, expected a string"},
    {"save_change_image", R"({"urls":"a"})", Kind::texts, "urls", nullptr,
     "invalid args `urls` for command `save_change_image`: invalid type: string \"a\", expected a sequence"},
    {"save_change_image", R"({"urls":{"0":"a"}})", Kind::texts, "urls", nullptr,
     "invalid args `urls` for command `save_change_image`: invalid type: map, expected a sequence"},

    // An argument "object" that is not an object has no keys.
    {"execute_jsx", "null", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: command execute_jsx missing required key pspath"},
    {"execute_jsx", R"(["pspath"])", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: command execute_jsx missing required key pspath"},
    {"execute_jsx", R"("pspath")", Kind::text, "pspath", nullptr,
     "invalid args `pspath` for command `execute_jsx`: command execute_jsx missing required key pspath"},
    {"draw_image", "7", Kind::i32, "x", nullptr,
     "invalid args `x` for command `draw_image`: command draw_image missing required key x"},
};

TEST(ArgReader, TakesOrRefusesEachKind) {
    for (const auto& c : take_cases) {
        // All rows run inside one test, so the trace is what tells which row failed. The first
        // operand is made a std::string because two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(c.command) + " " + c.args + " key " + c.key);
        const json args = json::parse(c.args);
        ArgReader reader(c.command, args);
        const json taken = take(reader, c.kind, c.key);
        if (c.rejection == nullptr) {
            // The streamed dereference is evaluated only when the expectation fails, which is
            // exactly when an error exists to be printed.
            EXPECT_FALSE(reader.error().has_value()) << *reader.error();
            // JSON numbers compare by value, so the signed result of i32() equals a parsed
            // 2147483647, which the parser stores as unsigned.
            EXPECT_EQ(taken, json::parse(c.value));
        } else {
            // Must be an ASSERT, because the next line dereferences the error. A failure here
            // leaves the whole test, so the rows after it are not run.
            ASSERT_TRUE(reader.error().has_value());
            EXPECT_EQ(*reader.error(), c.rejection);
            // A refusal gives nothing of what was read so far: for ["a",5] the result has to be
            // [], not ["a"].
            EXPECT_EQ(taken, empty_value(c.kind));
        }
    }
}

// Six takes of mixed kinds share one reader, as a command with several arguments needs.
TEST(ArgReader, TakesEveryArgumentInOrder) {
    const json args = json::parse(R"({"url":"http://h/a.png","x":1,"y":-2,"width":300,"height":400,"pspath":"ps"})");
    ArgReader reader("add_image", args);
    EXPECT_EQ(reader.text("url"), "http://h/a.png");
    EXPECT_EQ(reader.i32("x"), 1);
    EXPECT_EQ(reader.i32("y"), -2);
    EXPECT_EQ(reader.i32("width"), 300);
    EXPECT_EQ(reader.i32("height"), 400);
    EXPECT_EQ(reader.text("pspath"), "ps");
    // One check at the end is enough for all six takes, since a recorded error stays until the
    // end.
    EXPECT_FALSE(reader.error().has_value());
}

TEST(ArgReader, FirstMissingArgumentInOrderIsReported) {
    // Neither url nor pspath is sent: url comes first in add_image's order.
    const json args = json::parse(R"({"x":1,"y":2,"width":3,"height":4})");
    ArgReader reader("add_image", args);
    // The results are dropped on purpose, as only the recorded error matters here. This take fails
    // first and sets the error that must survive the five takes below.
    reader.text("url");
    reader.i32("x");
    reader.i32("y");
    reader.i32("width");
    reader.i32("height");
    // The second missing key. If a later failure replaced the earlier one, the text compared below
    // would name pspath.
    reader.text("pspath");
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_EQ(*reader.error(),
              "invalid args `url` for command `add_image`: command add_image missing required key url");
}

// Once a take has failed, the reader answers with empty values, so a caller can take all its
// arguments in a row and check for an error once, but must not use the values before that check.
TEST(ArgReader, AfterAFailureLaterTakesAreSkipped) {
    // x fails; y, pspath and urls are present and valid but no longer taken,
    // and the missing "height" does not replace the first rejection.
    const json args = json::parse(R"({"x":"1","y":2,"pspath":"p","urls":["a"],"flag":true})");
    ArgReader reader("draw_image", args);
    EXPECT_EQ(reader.i32("x"), 0);
    // The object holds y as 2, so 0 can only mean that the take was skipped. The same goes for the
    // text, list and flag below, whose sent values all differ from the empty ones.
    EXPECT_EQ(reader.i32("y"), 0);
    // The key is missing, so 0 would come back in either case; what this take tests is that the
    // error text at the end still names x.
    EXPECT_EQ(reader.i32("height"), 0);
    EXPECT_EQ(reader.text("pspath"), "");
    EXPECT_TRUE(reader.texts("urls").empty());
    EXPECT_FALSE(reader.flag("flag"));
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_EQ(*reader.error(), "invalid args `x` for command `draw_image`: invalid type: string \"1\", expected i32");
}

// The command name appears twice in the text, and both times its backticks and non-ASCII letters
// must come through without escaping.
TEST(ArgReader, RejectionUsesTheNameAsSent) {
    const json args = json::parse("{}");
    ArgReader reader("Weird `name` 名", args);
    reader.text("k");
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_EQ(*reader.error(),
              "invalid args `k` for command `Weird `name` 名`: command Weird `name` 名 missing required key k");
}

// Holds std::string, unlike TakeCase, because some expected texts are built at run time from long
// runs of zeros.
struct DescribeCase {
    std::string json_text;
    std::string found;
};

TEST(DescribeValue, DescribesWhatWasSent) {
    // The longest numbers can be checked by counting: 1.7976931348623157e308 has 309 digits before
    // the point, which is 17 significant ones and 292 zeros; 5e-324 has its 5 at the 324th decimal
    // place, after 323 zeros. 18446744073709551616 is one above the largest u64, so it keeps only
    // its shortest digits, 18446744073709552, followed by three zeros.
    const std::vector<DescribeCase> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"0", "integer `0`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"10.5", "floating point `10.5`"},
        {"5.0", "floating point `5.0`"},
        {"1e3", "floating point `1000.0`"},
        {"1E+3", "floating point `1000.0`"},
        {"-2.5", "floating point `-2.5`"},
        {"-0.0", "floating point `-0.0`"},
        {"0.1", "floating point `0.1`"},
        {"1e-7", "floating point `0.0000001`"},
        {"123.456e1", "floating point `1234.56`"},
        // Shortest digits padded with zeros, not the exact binary value
        // (1e30 is 1000000000000000019884624838656 in binary).
        {"1e30", "floating point `1000000000000000000000000000000.0`"},
        // Digits beyond the u64 range arrive as floating point.
        {"18446744073709551616", "floating point `18446744073709552000.0`"},
        {"1.7976931348623157e308", "floating point `17976931348623157" + std::string(292, '0') + ".0`"},
        {"5e-324", "floating point `0." + std::string(323, '0') + "5`"},
        {R"("a")", R"(string "a")"},
        {R"("")", R"(string "")"},
        {R"("say \"hi\" in C:\\dir")", R"(string "say \"hi\" in C:\\dir")"},
        {R"("中文")", R"(string "中文")"},
        {"[]", "sequence"},
        {"[1,2]", "sequence"},
        {"{}", "map"},
        {R"({"a":1})", "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_text);
        // describe_value sees the parsed value and not the spelling, so 1e3 and 1E+3 must give the
        // same text, while 5 and 5.0 differ because the parser stores them as different kinds.
        EXPECT_EQ(describe_value(json::parse(c.json_text)), c.found);
    }
}

}  // namespace
