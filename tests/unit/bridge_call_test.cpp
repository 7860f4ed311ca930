// Calls arriving over the bridge's message channel: outside input from any
// frame of any page, read and refused before anything acts on them.
#include "shell/bridge_call.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellara::shell {
namespace {

// The cases below write this value out in their JSON and build the near misses 5f3b and 5f3a0
// around it, so they must change together with it.
const std::string token = "5f3a";

// nested(2, '[', ']', "5") gives "[[5]]". A space as close leaves the brackets unbalanced.
std::string nested(std::size_t depth, char open, char close, const std::string& inner = "") {
    return std::string(depth, open) + inner + std::string(depth, close);
}

// args is pasted in as raw JSON without escaping, so a test can pass malformed or misshapen text
// while the token stays right.
std::string call_with_args(const std::string& args) {
    return R"({"cmd":"set_info_path","token":")" + token + R"(","args":)" + args + "}";
}

TEST(BridgeCall, ReadsTheNameAndArgumentsOfACallWithTheToken) {
    auto call = read_bridge_call(call_with_args(R"({"content":"C:\\PS\\Photoshop.exe","n":[1,2]})"), token);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, "set_info_path");
    // In the raw string the doubled backslash is JSON's escape for a single one, and dump() writes
    // the escape again. It also sorts keys, so the literal has to list them in alphabetical order.
    EXPECT_EQ(call->args.dump(), R"({"content":"C:\\PS\\Photoshop.exe","n":[1,2]})");

    auto bare = read_bridge_call(R"({"cmd":"get_ps_status","token":")" + token + R"("})", token);
    ASSERT_TRUE(bare) << bare.error();
    // A call without args gets an empty object, not null.
    EXPECT_EQ(bare->args, nlohmann::json::object());
}

TEST(BridgeCall, RefusesHostileAndMisshapenCalls) {
    // The token failures share one text, so the answer does not tell a missing token from a wrong
    // one.
    const std::string refused(foreign_call_refusal);
    const std::string too_deep = "the call's arguments are nested deeper than 32 levels";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // The unbalanced case has no token and is not valid JSON, yet it is reported as too deep. The
    // depth is therefore judged on the raw text, ahead of both parsing and the token check.
    const Case cases[] = {
        {"no token (another frame)", R"({"cmd":"set_info_path","args":{"content":"x"}})", refused},
        {"wrong token", R"({"cmd":"set_info_path","token":"5f3b","args":{}})", refused},
        {"token of another length", R"({"cmd":"set_info_path","token":"5f3a0","args":{}})", refused},
        {"token not a text", R"({"cmd":"set_info_path","token":5,"args":{}})", refused},
        {"deep arguments", call_with_args(nested(100000, '[', ']')), too_deep},
        {"deep objects", call_with_args(nested(40, '{', '}', "")), too_deep},
        {"deep and unbalanced", nested(200000, '[', ' '), too_deep},
        {"not JSON", "set_info_path(x)", "a call must be a JSON object"},
        {"empty", "", "a call must be a JSON object"},
        {"array", R"(["set_info_path",{}])", "a call must be a JSON object"},
        {"text", R"("set_info_path")", "a call must be a JSON object"},
        {"no name", R"({"token":"5f3a","args":{}})", "a call must name its command as a text"},
        {"name not a text", R"({"cmd":7,"token":"5f3a"})", "a call must name its command as a text"},
        {"arguments as a list", call_with_args(R"(["x"])"), "the arguments of set_info_path must be a JSON object"},
        {"arguments as a number", call_with_args("5"), "the arguments of set_info_path must be a JSON object"},
        {"arguments as a text", call_with_args(R"("x")"), "the arguments of set_info_path must be a JSON object"},
    };
    for (const auto& c : cases) {
        const auto call = read_bridge_call(c.text, token);
        ASSERT_FALSE(call) << c.what;
        EXPECT_EQ(call.error(), c.expected) << c.what;
    }
    // With no token of its own, a window trusts no call at all.
    EXPECT_EQ(read_bridge_call(R"({"cmd":"x","token":""})", "").error(), refused);
}

TEST(BridgeCall, AcceptsNestingUpToTheLimitAndHugeFlatArguments) {
    // The call object and its argument object take two of the 32 levels.
    const auto deepest = call_with_args("{\"a\":" + nested(30, '[', ']') + "}");
    EXPECT_TRUE(read_bridge_call(deepest, token));
    // One bracket more makes 2 + 31 = 33 levels, just past the limit.
    EXPECT_FALSE(read_bridge_call(call_with_args("{\"a\":" + nested(31, '[', ']') + "}"), token));

    // The limit is on depth and not on size: this list is long but lies only three levels deep.
    std::string many = "[";
    for (int i = 0; i < 200000; ++i) {
        many += (i == 0 ? "" : ",") + std::to_string(i);
    }
    many += "]";
    const auto wide = read_bridge_call(call_with_args("{\"urls\":" + many + "}"), token);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->args["urls"].size(), 200000U);
}

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
    struct Case {
        const char* text;
        std::size_t depth;
    };
    // The result is the greatest depth and not a sum, so "[[]][[[]]]" gives 3. In the case with
    // escapes, the escaped quote does not end the string, and the escaped backslash does not keep
    // the last quote from ending it.
    const Case cases[] = {
        {"", 0},
        {"5", 0},
        {"{}", 1},
        {R"({"a":[{"b":[]}]})", 4},
        {R"({"a":"[[[[{{{{"})", 1},
        {R"({"a":"\"[[[[\\"})", 1},
        {"[[]][[[]]]", 3},
        {"]]]][[", 2},  // stray closers never go below zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_nesting_depth(c.text, 100), c.depth) << c.text;
    }
    // Counting stops just past the limit.
    EXPECT_EQ(json_nesting_depth(nested(1000, '[', ']'), 10), 11U);
}

TEST(BridgeToken, IsFreshHexadecimalTextEachTime) {
    const auto first = new_bridge_token();
    const auto second = new_bridge_token();
    // 64 hexadecimal digits make 32 bytes.
    EXPECT_EQ(first.size(), 64U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vellara::shell
